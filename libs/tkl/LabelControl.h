#pragma once
// A label that shows one frame of a picture strip: its mode selects the
// frame.

#include "libs/tkl/Control.h"

namespace Hcy::TKL {

class LabelControl : public Control {
public:
    explicit LabelControl(int32_t pictureFrames = 1, std::string typeName = "Label", int32_t key = 0)
        : Control(std::move(typeName), key), m_frames(pictureFrames)
    {
    }

    // Selects the frame shown.
    virtual void setMode(int32_t frame) { update(m_mode, frame); }
    int32_t mode() const { return m_mode; }
    // The number of frames of the label's picture.
    int32_t getPicture() const { return m_frames; }
    void setPictureFrames(int32_t frames) { update(m_frames, frames); }

private:
    int32_t m_frames;
    int32_t m_mode = 0;
};

} // namespace Hcy::TKL
