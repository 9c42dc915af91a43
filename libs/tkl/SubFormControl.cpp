#include "libs/tkl/SubFormControl.h"

#include "libs/gp/BinaryStream.h"
#include "libs/gp/Init_GP.h"
#include "libs/tkl/ControlFactory.h"
#include "libs/tkl/Form.h"

namespace Hcy::TKL {

namespace {

bool streamGood(const GP::Stream& stream) { return stream.storage() && !stream.storage()->hasFailed(); }

} // namespace

SubFormControl::SubFormControl() = default;

SubFormControl::SubFormControl(std::string typeName, int32_t key) : Control(std::move(typeName), key) {}

SubFormControl::~SubFormControl() = default;

void SubFormControl::setFormResourceId(uint32_t id)
{
    if (id == m_formResourceId) return;
    m_formResourceId = id;
    m_hostedForm.reset();
}

std::unique_ptr<Form> SubFormControl::createHostedForm()
{
    if (m_formClassName.empty()) return nullptr;
    std::unique_ptr<Form> form = createForm(m_formClassName);
    if (!form) form = std::make_unique<Form>();
    return form;
}

void SubFormControl::setForm(Form* form)
{
    Control::setForm(form);
    if (!m_hostedForm) m_hostedForm = createHostedForm();
}

bool SubFormControl::read(GP::Stream& stream)
{
    if (!Control::read(stream)) return false;
    const uint32_t version = uint32_t(stream.readInt32());
    if (!streamGood(stream)) return false;
    if (version > kPartVersion)
        GP::reportFatalError("SubFormControl_TKL", __LINE__, "Invalid SubForm control resource version!");
    if (version == 0) return false;
    std::string className = stream.readNarrowString();
    const uint32_t formId = uint32_t(stream.readInt32());
    if (!streamGood(stream)) return false;
    m_formClassName = std::move(className);
    setFormResourceId(formId);
    return true;
}

bool SubFormControl::write(GP::Stream& stream) const
{
    if (!Control::write(stream)) return false;
    bool good = stream.writeInt32(int32_t(kPartVersion)) == 4;
    good = stream.writeNarrowString(m_formClassName) == 4 + m_formClassName.size() && good;
    good = stream.writeInt32(int32_t(m_formResourceId)) == 4 && good;
    return good && streamGood(stream);
}

} // namespace Hcy::TKL
