#pragma once
// Sets ICU's default locale for one test and puts the previous one back:
// collation and case mapping follow the user's locale, so tests that depend
// on either name the locale they mean.
//
//     TestSupport::ScopedLocale locale("en_US");
//
// Collators are opened once per thread on first use, with the locale of
// that moment: pin the locale before the test's first comparison.

#include <string>

#include <unicode/uloc.h>

namespace TestSupport {

class ScopedLocale {
public:
    explicit ScopedLocale(const char* locale) : m_saved(uloc_getDefault())
    {
        UErrorCode err = U_ZERO_ERROR;
        uloc_setDefault(locale, &err);
    }
    ~ScopedLocale()
    {
        UErrorCode err = U_ZERO_ERROR;
        uloc_setDefault(m_saved.c_str(), &err);
    }
    ScopedLocale(const ScopedLocale&) = delete;
    ScopedLocale& operator=(const ScopedLocale&) = delete;

private:
    std::string m_saved;
};

} // namespace TestSupport
