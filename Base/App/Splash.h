#pragma once
// The program's splash: form 10001 of the splash's own picture and font
// index 8000, the version text in label 2, labels 4 and 6 in the splash font,
// the form's background the splash picture, and label 1 the overlay picture
// (the program's name over the background), shown only when there is one.
//
// GUI thread.

#include "libs/tkl/SplashDialog.h"

#include <cstdint>

class Splash : public Hcy::TKL::SplashDialog2 {
public:
    static constexpr int32_t kResourceIndex = 8000;
    static constexpr int32_t kFormId = 10001;
    static constexpr int32_t kVersionLabel = 2;
    static constexpr int32_t kOverlayLabel = 1;
    static constexpr int32_t kFontLabels[2] = {4, 6};
    // The product's splash picture, font and overlay picture (0: none).
    static constexpr uint32_t kSplashPicture = 8000;
    static constexpr uint32_t kSplashFont = 8000;
    static constexpr uint32_t kOverlayPicture = 8001;

    explicit Splash(uint32_t overlayPicture = kOverlayPicture) : m_overlay(overlayPicture) {}

    int32_t indexIdFor(int32_t) override { return kResourceIndex; }
    int32_t resourceIndexId() override { return kResourceIndex; }
    int32_t formResourceId(int32_t) override { return kFormId; }
    int32_t statusLabelId() override { return -1; }
    int32_t progressLabelId() override { return -1; }
    int32_t versionLabelId() override { return kVersionLabel; }
    int32_t extraTextLabelId() override { return -1; }
    void prepareForm(Hcy::TKL::Form& form) override;

private:
    uint32_t m_overlay;
};
