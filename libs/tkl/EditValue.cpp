#include "libs/tkl/EditValue.h"

namespace Hcy::TKL {

void EditValue::setFloat(float value)
{
    m_type = TypeFloat;
    m_payload.d = 0.0;
    m_payload.f = value;
    m_text.clear();
}

void EditValue::setInt(int32_t value)
{
    m_type = TypeInt;
    m_payload.d = 0.0;
    m_payload.i = value;
    m_text.clear();
}

void EditValue::setDouble(double value)
{
    m_type = TypeDouble;
    m_payload.d = value;
    m_text.clear();
}

void EditValue::setString(const GP::String& text)
{
    m_type = TypeText;
    m_payload.d = 0.0;
    m_text = text;
}

bool operator<(const EditValue& a, const EditValue& b)
{
    // A text value keeps a zero payload, so a number compared with a text
    // compares with 0 rather than with stale bytes.
    switch (a.m_type) {
    case EditValue::TypeFloat: return a.m_payload.f < b.m_payload.f;
    case EditValue::TypeInt:
    case EditValue::Type7Bit:
    case EditValue::TypeChannel: return a.m_payload.i < b.m_payload.i;
    case EditValue::TypeDouble: return a.m_payload.d < b.m_payload.d;
    case EditValue::TypeText: return GP::compareStringsLocale(a.m_text.c_str(), b.m_text.c_str(), false) < 0;
    }
    return false;
}

} // namespace Hcy::TKL
