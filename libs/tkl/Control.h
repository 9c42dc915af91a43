#pragma once
// The base of every widget of a form: its type name (the name the control
// factory made it under: "Switch", "Slider", "ButtonMenu", ...), its key
// within the form, whether it is enabled and visible, and its listeners.
// A widget tells its listeners of what happens to it (a mouse event, a new
// value, a slider step) with notifyListeners; a listener that returns true
// has consumed the event, and the widget then skips its own reaction where
// it has one.
//
// GUI thread only.

#include <cstdint>
#include <string>
#include <vector>

namespace Hcy::TKL {

class ControlListener {
public:
    virtual ~ControlListener() = default;
    // True when the listener consumed the event.
    virtual bool onControlEvent(int32_t widgetKey, int32_t eventType, void* event) = 0;
};

class Control {
public:
    explicit Control(std::string typeName, int32_t key = 0) : m_typeName(std::move(typeName)), m_key(key) {}
    virtual ~Control() = default;
    // A copy is a new widget: same properties, no listeners (they listen
    // to the original).
    Control(const Control& other)
        : m_typeName(other.m_typeName), m_key(other.m_key), m_enabled(other.m_enabled), m_visible(other.m_visible),
          m_repaintRequests(other.m_repaintRequests)
    {
    }
    Control& operator=(const Control&) = delete;

    const std::string& typeName() const { return m_typeName; }
    int32_t key() const { return m_key; }

    // Both repaint on change.
    virtual void setEnabled(bool on);
    virtual void setVisible(bool on);
    bool isEnabled() const { return m_enabled; }
    bool isVisible() const { return m_visible; }

    // A listener is added once; removing one that is not there does nothing.
    void addListener(ControlListener* listener);
    void removeListener(ControlListener* listener);
    size_t listenerCount() const { return m_listeners.size(); }
    // Every listener in the order added; true when any consumed the event.
    bool notifyListeners(int32_t eventType, void* event);

    // Repaint requests since the last call; the drawing pass consumes them.
    uint32_t takeRepaintRequests();
    uint32_t repaintRequests() const { return m_repaintRequests; }

protected:
    virtual void invalidate() { ++m_repaintRequests; }
    // Stores value in field; a change asks for a repaint when `repaint`.
    template <typename T> void update(T& field, const T& value, bool repaint = true)
    {
        if (field == value) return;
        field = value;
        if (repaint) invalidate();
    }

private:
    std::string m_typeName;
    int32_t m_key;
    bool m_enabled = true;
    bool m_visible = true;
    std::vector<ControlListener*> m_listeners;
    uint32_t m_repaintRequests = 0;
};

} // namespace Hcy::TKL
