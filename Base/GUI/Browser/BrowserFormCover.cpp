// The cover under the tree. The pane is part of the left column whenever the
// layout shows it; it must never be an empty hole: the selected track's
// cover fills it, and while the track has none (or nothing is selected) the
// skin's empty-cover picture stands centred on the pane's background.
//
// GUI thread (the form's tick).

#include "Base/GUI/Browser/BrowserForm.h"
#include "Base/GUI/Browser/SorvaneListControl.h"
#include "libs/tkl/LabelControl.h"
#include "libs/tkl/PictureManager.h"
#include "libs/tkl/ResourceManager.h"
#include "libs/tkl/SubFormControl.h"
#include "libs/uia/Picture.h"

#include <algorithm>
#include <atomic>

namespace {

// The cover pane's own background (form 23), so the picture's margins do not
// show as a second shade.
constexpr uint32_t kCoverBackground = 0xFF121314;

std::atomic<BrowserForm::CoverSource> g_coverSource{nullptr};

void blitCentred(Hcy::UIA::Picture& target, const Hcy::UIA::Picture& source)
{
    const int32_t w = std::min(source.width(), target.width());
    const int32_t h = std::min(source.height(), target.height());
    const int32_t x = (target.width() - w) / 2;
    const int32_t y = (target.height() - h) / 2;
    target.blit(x, y, w, h, source, (source.width() - w) / 2, (source.height() - h) / 2);
}

} // namespace

void BrowserForm::setCoverSource(CoverSource source) { g_coverSource.store(source); }

void BrowserForm::setupCover()
{
    Hcy::TKL::Form* holder = m_coverHolder ? m_coverHolder->hostedForm() : nullptr;
    m_coverLabel = holder ? dynamic_cast<Hcy::TKL::LabelControl*>(holder->findControl(1)) : nullptr;
    if (!m_coverLabel) return;
    if (!m_coverPicture) {
        m_coverPicture = std::make_unique<Hcy::UIA::Picture>();
        const Hcy::UIA::Rect rect = m_coverLabel->getRect();
        m_coverPicture->resize(std::max(rect.width(), 1), std::max(rect.height(), 1), true);
        m_coverPicture->fill(kCoverBackground);
    }
    m_coverLabel->setPanelType(Hcy::TKL::TextPanelPicture);
    m_coverLabel->setPictureObject(m_coverPicture.get());
    m_coverDrawn = false;
    tickCover();
}

void BrowserForm::tickCover()
{
    if (!m_coverLabel || !m_coverPicture) return;
    const SorvaneListControl* list = listPage();
    const Hcy::GP::String key = list ? list->selectedCoverKey() : Hcy::GP::String();
    if (m_coverDrawn && key == m_coverKeyShown) return;
    m_coverKeyShown = key;
    m_coverDrawn = true;

    Hcy::UIA::Picture& picture = *m_coverPicture;
    picture.fill(kCoverBackground);
    std::shared_ptr<const Hcy::UIA::Picture> cover;
    if (const CoverSource source = g_coverSource.load(); source && !key.empty())
        cover = source(key, picture.width(), picture.height());
    if (cover && cover->width() > 0) {
        blitCentred(picture, *cover);
    } else if (Hcy::TKL::PictureManager* pictures = m_resources ? m_resources->getPictureManager() : nullptr) {
        if (Hcy::UIA::Picture* empty = pictures->acquire(kEmptyCoverPicture)) {
            blitCentred(picture, *empty);
            pictures->release(kEmptyCoverPicture);
        }
    }
    m_coverLabel->setPictureObject(m_coverPicture.get());
}
