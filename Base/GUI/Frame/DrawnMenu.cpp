#include "Base/GUI/Frame/DrawnMenu.h"

#include "Base/GUI/Frame/FrameWindow.h"
#include "libs/gp/BinaryStream.h"
#include "libs/tkl/Font.h"
#include "libs/tkl/FormManager.h"
#include "libs/uia/Events.h"
#include "libs/uia/Menu.h"
#include "libs/uia/MouseEvent.h"
#include "libs/uia/WindowImpl.h"

#include <algorithm>

namespace {

constexpr uint32_t kEscapeKey = 1;

int32_t textWidth(const Hcy::TKL::LabelControl& label, const Hcy::GP::String& text)
{
    const Hcy::TKL::Font* font = label.textPanel().currentFont().get();
    return font ? font->measureText(text) : int32_t(text.size()) * 7;
}

Hcy::TKL::LabelControl* takeLook(Hcy::TKL::Form& form, int32_t id, std::unique_ptr<Hcy::TKL::LabelControl>& out)
{
    std::unique_ptr<Hcy::TKL::Control> control = form.removeControl(id);
    auto* label = dynamic_cast<Hcy::TKL::LabelControl*>(control.get());
    if (!label) return nullptr;
    control.release();
    out.reset(label);
    return label;
}

Hcy::TKL::LabelControl* place(Hcy::TKL::Form& form, const Hcy::TKL::LabelControl& look, int32_t id,
                              const Hcy::UIA::Rect& rect, const Hcy::GP::String& text)
{
    std::unique_ptr<Hcy::TKL::LabelControl> copy = copyLabel(look);
    if (!copy) return nullptr;
    copy->setId(id);
    copy->setRect(rect);
    copy->setTextString(text);
    copy->setVisible(true);
    return static_cast<Hcy::TKL::LabelControl*>(form.addControl(std::move(copy)));
}

} // namespace

void splitMenuText(const Hcy::GP::String& stored, Hcy::GP::String& text, Hcy::GP::String& keyName)
{
    text.clear();
    keyName.clear();
    const size_t tab = stored.find(u'\t');
    const size_t end = tab == Hcy::GP::String::npos ? stored.size() : tab;
    for (size_t i = 0; i < end; ++i) {
        if (stored[i] == u'&') {
            // "&&" is a shown "&"; a single one only marks the mnemonic.
            if (i + 1 < end && stored[i + 1] == u'&') {
                text += u'&';
                ++i;
            }
            continue;
        }
        text += stored[i];
    }
    if (tab != Hcy::GP::String::npos) keyName.assign(stored, tab + 1, Hcy::GP::String::npos);
}

std::unique_ptr<Hcy::TKL::LabelControl> copyLabel(const Hcy::TKL::LabelControl& look)
{
    Hcy::GP::MemoryStream stream;
    if (!stream.memory().allocate(Hcy::GP::StorageModeReadWrite, 0, 1024)) return nullptr;
    if (!look.write(stream)) return nullptr;
    stream.seek(0, 0);
    auto copy = std::make_unique<Hcy::TKL::LabelControl>();
    if (!copy->read(stream)) return nullptr;
    return copy;
}

// ---- the strip ------------------------------------------------------------------

MenuBarStrip::MenuBarStrip(FrameWindow& window) : m_window(window) {}

MenuBarStrip::~MenuBarStrip()
{
    m_popup.reset();
    m_closed.clear();
}

bool MenuBarStrip::load()
{
    if (!loadResource(kFormId)) return false;
    if (!takeLook(*this, 1, m_titleLook) || !takeLook(*this, 2, m_openTitleLook)) return false;
    // The looks stay out of the form; their copies are what it shows.
    return true;
}

void MenuBarStrip::setMenu(Hcy::UIA::MenuHandle bar)
{
    closeMenu();
    for (Hcy::TKL::LabelControl* title : m_titles) deleteControl(title->getId());
    m_titles.clear();
    m_bar = bar;
    if (!m_titleLook) return;
    Hcy::UIA::HMenu menu(bar);
    const Hcy::UIA::Rect lookRect = m_titleLook->getRect();
    int32_t left = lookRect.left;
    for (int32_t i = 0; i < menu.getItemCount(); ++i) {
        Hcy::GP::String stored, text, keyName;
        menu.getItemText(i, stored);
        splitMenuText(stored, text, keyName);
        const auto& panel = m_titleLook->textPanel();
        Hcy::TKL::LabelControl* title =
            place(*this, *m_titleLook, kFirstTitleId + i, Hcy::UIA::Rect{left, lookRect.top, left + 1, lookRect.bottom},
                  text);
        if (!title) break;
        // Measured once the copy holds its font (it is attached now).
        const int32_t width = textWidth(*title, text) + panel.leftMargin() + panel.rightMargin();
        title->setRect(Hcy::UIA::Rect{left, lookRect.top, left + width, lookRect.bottom});
        m_titles.push_back(title);
        left += width;
    }
}

Hcy::UIA::Rect MenuBarStrip::titleRect(int32_t index) const
{
    if (index < 0 || index >= titleCount()) return {};
    return m_titles[size_t(index)]->getRect();
}

Hcy::GP::String MenuBarStrip::titleText(int32_t index) const
{
    if (index < 0 || index >= titleCount()) return {};
    return m_titles[size_t(index)]->textPanel().text();
}

int32_t MenuBarStrip::titleAt(Hcy::UIA::Point point) const
{
    for (int32_t i = 0; i < titleCount(); ++i)
        if (titleRect(i).contains(point)) return i;
    return -1;
}

void MenuBarStrip::showTitleLook(int32_t index, bool open)
{
    if (index < 0 || index >= titleCount()) return;
    Hcy::TKL::LabelControl*& slot = m_titles[size_t(index)];
    const Hcy::UIA::Rect rect = slot->getRect();
    const Hcy::GP::String text = slot->textPanel().text();
    const Hcy::TKL::LabelControl& look = open ? *m_openTitleLook : *m_titleLook;
    const Hcy::UIA::Rect lookRect = look.getRect();
    deleteControl(slot->getId());
    slot = place(*this, look, kFirstTitleId + index, Hcy::UIA::Rect{rect.left, lookRect.top, rect.right, lookRect.bottom},
                 text);
}

bool MenuBarStrip::openMenu(int32_t index)
{
    closeMenu();
    Hcy::UIA::HMenu bar(m_bar);
    if (index < 0 || index >= titleCount()) return false;
    Hcy::UIA::HMenu menu = bar.getSubMenu(index);
    if (menu.isNull()) return false;
    // The application greys and checks the items first.
    if (Hcy::UIA::DETAIL::WindowImpl* impl = m_window.getImpl()) impl->updateMenu(menu.handle());
    Hcy::UIA::Rect rect = titleRect(index);
    Hcy::UIA::Point below{rect.left, getBounds().bottom};
    below = m_window.clientToScreen(below);
    auto popup = std::make_unique<MenuPopup>(*this, menu.handle());
    if (!popup->open(below)) return false;
    m_popup = std::move(popup);
    m_openIndex = index;
    showTitleLook(index, true);
    // No tooltip over an open menu; one shown goes.
    PanelFormManager::setPopupMenuOpen(true);
    m_window.panelForms().hideTooltip();
    return true;
}

void MenuBarStrip::closeMenu()
{
    if (m_popup) {
        for (MenuPopup* popup = m_popup.get(); popup; popup = popup->child()) popup->setVisible(false);
        m_closed.push_back(std::move(m_popup));
    }
    if (m_openIndex >= 0) showTitleLook(m_openIndex, false);
    m_openIndex = -1;
    PanelFormManager::setPopupMenuOpen(false);
}

void MenuBarStrip::choose(int32_t commandId)
{
    closeMenu();
    m_window.menuCommand(commandId);
}

bool MenuBarStrip::dispatchMouseEvent(int32_t type, void* event)
{
    if (type == Hcy::UIA::EventMouse && event) {
        const auto* mouse = static_cast<const Hcy::UIA::MouseEvent*>(event);
        if (mouse->action == Hcy::UIA::MouseDown && mouse->button == Hcy::UIA::MouseLeft) {
            const int32_t index = titleAt(Hcy::UIA::Point{mouse->x, mouse->y});
            if (index >= 0 && index == m_openIndex)
                closeMenu();
            else if (index >= 0)
                openMenu(index);
            else
                closeMenu();
            return true;
        }
    }
    return Form::dispatchMouseEvent(type, event);
}

// ---- the popup ------------------------------------------------------------------

class MenuPopup::RowsForm : public Hcy::TKL::Form {
public:
    explicit RowsForm(MenuPopup& popup) : m_popup(popup) {}

    bool dispatchMouseEvent(int32_t type, void* event) override
    {
        if (type == Hcy::UIA::EventMouse && event) {
            const auto* mouse = static_cast<const Hcy::UIA::MouseEvent*>(event);
            if (mouse->button == Hcy::UIA::MouseLeft && mouse->action == Hcy::UIA::MouseUp) {
                m_popup.clickRow(m_popup.rowAt(Hcy::UIA::Point{mouse->x, mouse->y}));
                return true;
            }
            return mouse->button == Hcy::UIA::MouseLeft;
        }
        if (type == Hcy::UIA::EventMouseMove && event) {
            const auto* move = static_cast<const Hcy::UIA::MouseMoveEvent*>(event);
            m_popup.hover(m_popup.rowAt(Hcy::UIA::Point{move->x, move->y}));
            return true;
        }
        if (type == Hcy::UIA::EventMouseLeave && !m_popup.child()) m_popup.hover(-1);
        return Form::dispatchMouseEvent(type, event);
    }

    std::unique_ptr<Hcy::TKL::LabelControl> looks[7];
    Hcy::TKL::LabelControl* highlight = nullptr;

private:
    MenuPopup& m_popup;
};

MenuPopup::MenuPopup(MenuBarStrip& strip, Hcy::UIA::MenuHandle menu)
    : Hcy::TKL::Window<Hcy::UIA::PopupWindow>(&strip.window()), m_strip(strip), m_menu(menu),
      m_form(std::make_unique<RowsForm>(*this))
{
}

MenuPopup::~MenuPopup()
{
    m_child.reset();
    close();
    if (formManager()) formManager()->removeAllForms();
}

bool MenuPopup::open(Hcy::UIA::Point screen)
{
    RowsForm& form = *m_form;
    form.setResourceManager(resourceManager());
    if (!form.loadResource(kFormId)) return false;
    for (int32_t key = 1; key <= 6; ++key)
        if (!takeLook(form, key, form.looks[key])) return false;
    const Hcy::TKL::LabelControl& item = *form.looks[1];
    const Hcy::TKL::LabelControl& key = *form.looks[2];
    const Hcy::TKL::LabelControl& separator = *form.looks[6];
    const Hcy::UIA::Rect itemLook = item.getRect();
    const Hcy::UIA::Rect keyLook = key.getRect();
    const int32_t rowHeight = itemLook.height();
    const int32_t rowStep = form.looks[3]->getRect().top - itemLook.top;
    const int32_t separatorStep = std::max(separator.getRect().height() + 6, 3);
    // The key name's column keeps its width from the right edge.
    const int32_t keyColumn = keyLook.width();

    Hcy::UIA::HMenu menu(m_menu);
    m_rows.clear();
    int32_t top = itemLook.top;
    int32_t widest = 0, widestKey = 0;
    for (int32_t i = 0; i < menu.getItemCount(); ++i) {
        Row row;
        row.kind = Hcy::UIA::MenuItemKind(menu.getItemKind(i));
        row.commandId = menu.getItemId(i);
        const uint32_t flags = menu.getItemFlags(i);
        row.greyed = (flags & Hcy::UIA::MenuItemGreyed) != 0;
        row.checked = (flags & Hcy::UIA::MenuItemChecked) != 0;
        row.subMenu = menu.getSubMenu(i).handle();
        Hcy::GP::String stored;
        menu.getItemText(i, stored);
        splitMenuText(stored, row.text, row.keyName);
        const int32_t step = row.kind == Hcy::UIA::MenuItemKind::Separator ? separatorStep : rowStep;
        const int32_t height = row.kind == Hcy::UIA::MenuItemKind::Separator ? separatorStep : rowHeight;
        row.rect = Hcy::UIA::Rect{itemLook.left, top, itemLook.right, top + height};
        top += step;
        widest = std::max(widest, textWidth(item, row.text));
        if (row.subMenu) row.keyName = u"\u25B8";
        widestKey = std::max(widestKey, textWidth(key, row.keyName));
        m_rows.push_back(row);
    }
    const auto& panel = item.textPanel();
    const int32_t textColumn = panel.leftMargin() + widest + panel.rightMargin();
    const int32_t width = std::max(form.getDefaultSize().width,
                                   itemLook.left * 2 + textColumn + std::max(keyColumn / 2, widestKey + 16));
    const int32_t height = std::max(top - rowStep + rowHeight + itemLook.top, itemLook.top * 2 + 4);
    form.setSize(Hcy::TKL::Size{width, m_rows.empty() ? itemLook.top * 2 + 4 : height});

    const int32_t right = width - itemLook.left;
    int32_t id = kFirstRowId;
    for (Row& row : m_rows) {
        row.rect.right = right;
        if (row.kind == Hcy::UIA::MenuItemKind::Separator) {
            const int32_t mid = row.rect.top + (row.rect.height() - separator.getRect().height()) / 2;
            place(form, separator, id++,
                  Hcy::UIA::Rect{separator.getRect().left, mid, width - separator.getRect().left,
                                 mid + separator.getRect().height()},
                  {});
            continue;
        }
        place(form, row.greyed ? *form.looks[4] : item, id++, row.rect, row.text);
        if (!row.keyName.empty())
            place(form, key, id++, Hcy::UIA::Rect{right - keyColumn, row.rect.top, right, row.rect.bottom},
                  row.keyName);
        if (row.checked) {
            const Hcy::UIA::Rect check = form.looks[5]->getRect();
            const int32_t dy = (row.rect.height() - check.height()) / 2;
            place(form, *form.looks[5], id++,
                  Hcy::UIA::Rect{check.left, row.rect.top + dy, check.right, row.rect.top + dy + check.height()}, {});
        }
    }
    formManager()->addForm(&form, 0, 0, width, form.getSize().height, true);

    Hcy::UIA::WindowParams params;
    params.styleFlags = Hcy::UIA::PopupNoCaption | Hcy::UIA::PopupNoActivate;
    params.setRect(screen.x, screen.y, width, form.getSize().height);
    params.flags |= Hcy::UIA::WindowParamClientSize;
    params.setParent(&m_strip.window());
    if (!create(params)) return false;
    setVisible(true);
    return true;
}

int32_t MenuPopup::rowAt(Hcy::UIA::Point point) const
{
    for (size_t i = 0; i < m_rows.size(); ++i)
        if (m_rows[i].rect.contains(point)) return int32_t(i);
    return -1;
}

void MenuPopup::hover(int32_t row)
{
    if (row == m_hover) return;
    RowsForm& form = *m_form;
    if (form.highlight) form.deleteControl(form.highlight->getId());
    form.highlight = nullptr;
    m_hover = -1;
    if (m_child && row != m_childRow) {
        m_child.reset();
        m_childRow = -1;
    }
    if (row < 0 || row >= int32_t(m_rows.size())) return;
    const Row& r = m_rows[size_t(row)];
    if (r.kind == Hcy::UIA::MenuItemKind::Separator || r.greyed) return;
    m_hover = row;
    form.highlight = place(form, *form.looks[3], kFirstRowId - 1, r.rect, r.text);
    // Under the key name and the check mark, above the row's own label.
    if (form.highlight) form.bringControlToFront(form.highlight);
}

void MenuPopup::clickRow(int32_t row)
{
    if (row < 0 || row >= int32_t(m_rows.size())) return;
    const Row& r = m_rows[size_t(row)];
    if (r.kind == Hcy::UIA::MenuItemKind::Separator || r.greyed) return;
    if (r.kind == Hcy::UIA::MenuItemKind::SubMenu) {
        openChild(row);
        return;
    }
    m_strip.choose(r.commandId);
}

bool MenuPopup::openChild(int32_t row)
{
    const Row& r = m_rows[size_t(row)];
    if (!r.subMenu) return false;
    m_child.reset();
    if (Hcy::UIA::DETAIL::WindowImpl* impl = m_strip.window().getImpl()) impl->updateMenu(r.subMenu);
    Hcy::UIA::Point corner{m_form->getSize().width, r.rect.top - m_rows.front().rect.top};
    corner = clientToScreen(corner);
    auto child = std::make_unique<MenuPopup>(m_strip, r.subMenu);
    if (!child->open(corner)) return false;
    m_child = std::move(child);
    m_childRow = row;
    return true;
}

bool MenuPopup::handleEvent(int32_t type, void* event)
{
    if (type == Hcy::UIA::EventKeyDown && event &&
        (static_cast<const Hcy::UIA::KeyEvent*>(event)->keyCode & Hcy::UIA::KeyCodeKeyMask) == kEscapeKey) {
        m_strip.closeMenu();
        return true;
    }
    return Hcy::TKL::Window<Hcy::UIA::PopupWindow>::handleEvent(type, event);
}
