/*
 * Checks that a device name leads to the right kind of facade and that the facade arrives open,
 * with its stored defaults applied. SetUp writes a signed configuration to a temporary folder,
 * AudioPropertyStorage serves its entries to the factories, and DeviceManager chooses among the
 * factories when ensureFacade() is called. GenericFacadeFactory accepts any name, so it has to be
 * asked after the other two or it would take their devices as well. Monitored devices also need
 * startMonitor() first, because their facades cannot open without a monitor.
 */
#include "Base/Audio/Devices/FacadeFactory.h"

#include "Base/Audio/Devices/AudioPropertyStorage.h"
#include "Base/Audio/Devices/DeviceManager.h"
#include "Base/Audio/Devices/HcyFacade.h"
#include "libs/gp/FileName.h"
#include "tests/Base/Audio/Devices/DevicesFixture.h"
#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

using namespace DevicesTest;

namespace {

// One entry for each of the three factories: Drava for HcyFacadeFactory, Egret-60 for the
// monitored devices, and "Generic", which is shared by the generic facades whatever their own
// names are. "Meuse DJ" has to stay out of this text, since
// MissingDefaultsAreLoggedAndTheFacadeStillOpens counts on finding no entry for it.
const std::string kDefaults = R"xml(<c>
  <d id="Sorvane Drava"><properties><property name="SampleRate" type="int" value="96000"/></properties></d>
  <d id="Corvid Egret-60"><properties><property name="ExternalMixer" type="bool" value="true"/></properties></d>
  <d id="Generic"><properties>
    <property name="ProcessorBufferSize" type="int" value="2048"/>
    <property name="Zeta" type="string" value="last"/>
  </properties></d>
</c>)xml";

} // namespace

class FacadeFactoryTest : public DevicesFixture {
protected:
    void SetUp() override
    {
        DevicesFixture::SetUp();
        writeSignedConfig(dir, kDefaults);
        // The public key must be the other half of the one writeSignedConfig() signs with, or the
        // signature would not match the configuration.
        storage = std::make_shared<AudioPropertyStorage>(Hcy::GP::FileName(W(dir.str() + "/")), testKey().publicPem());
        manager.addFactory(std::make_shared<HcyFacadeFactory>(HcyFacadeFactory::kName, storage));
        manager.addFactory(std::make_shared<DeviceMonitorFacadeFactory>(DeviceMonitorFacadeFactory::kName, storage));
        manager.addFactory(std::make_shared<GenericFacadeFactory>(GenericFacadeFactory::kName, storage));
    }
    // Declared first and therefore destroyed last, so the folder outlives the storage and the
    // manager that work from it.
    TestSupport::TempDir dir;
    std::shared_ptr<AudioPropertyStorage> storage;
    DeviceManager manager;
};

TEST_F(FacadeFactoryTest, FactoriesAreTriedInNameOrder)
{
    startMonitor();
    for (const char* name : {"Sorvane Drava", "Corvid Egret-60", "hw:1,0", "Tiber DJ", "Rhone DJ", "Sorvane Tiber",
                             "Sorvane Elbe", "Meuse DJ", "Sorvane Plexton Mesa", "Sorvane Plexton Butte",
                             "Corvid Kestrel-QX1", "Corvid Egret-QX1", "Tallis Tessel", "sorvane drava"})
        ASSERT_TRUE(manager.ensureFacade(W(name))) << name;
    // The null pointer passed as type only carries the class to test for. dynamic_cast also
    // accepts classes derived from it, so this proves "is a" and not the exact class; a null
    // facade gives false.
    auto is = [&](const char* name, auto* type) {
        using T = std::remove_pointer_t<decltype(type)>;
        return dynamic_cast<T*>(manager.facadeByName(W(name)).get()) != nullptr;
    };
    EXPECT_TRUE(is("Sorvane Drava", (DravaFacade*)nullptr));
    EXPECT_TRUE(is("Corvid Egret-60", (DeviceMonitorFacade*)nullptr));
    EXPECT_TRUE(is("hw:1,0", (GenericFacade*)nullptr));
    EXPECT_TRUE(is("Tiber DJ", (TiberFacade*)nullptr));
    EXPECT_TRUE(is("Rhone DJ", (RhoneFacade*)nullptr));
    EXPECT_TRUE(is("Sorvane Tiber", (SorvaneTiberFacade*)nullptr));
    EXPECT_TRUE(is("Sorvane Elbe", (ElbeFacade*)nullptr));
    EXPECT_TRUE(is("Meuse DJ", (MeuseFacade*)nullptr));
    EXPECT_TRUE(is("Sorvane Plexton Mesa", (PMesaFacade*)nullptr));
    EXPECT_TRUE(is("Sorvane Plexton Butte", (DeviceMonitorFacade*)nullptr));
    EXPECT_TRUE(is("Tallis Tessel", (DeviceMonitorFacade*)nullptr));
    EXPECT_TRUE(is("sorvane drava", (GenericFacade*)nullptr)); // names are exact
    // No device is plugged in during this test, so being open says nothing about being connected.
    for (const auto& entry : manager.facades()) EXPECT_TRUE(entry.second->isOpen()) << narrow(entry.first);

    int32_t rate = 0;
    EXPECT_TRUE(manager.facadeByName(W("Sorvane Drava"))->getIntProperty("SampleRate", rate));
    EXPECT_EQ(rate, 96000);
    int32_t buffer = 0;
    EXPECT_TRUE(manager.facadeByName(W("hw:1,0"))->getIntProperty("ProcessorBufferSize", buffer));
    EXPECT_EQ(buffer, 2048); // every generic facade gets the "Generic" defaults
}

TEST_F(FacadeFactoryTest, DeviceTableOfTheMonitoredDevices)
{
    DeviceMonitorFacadeFactory factory(DeviceMonitorFacadeFactory::kName, storage);
    const auto& table = factory.deviceTable();
    // Four of the five are compared by their ids below; "Corvid Egret-60" is covered by
    // StoredPropertiesComeBeforeOpen, where it connects to a device with product id 0x0158.
    ASSERT_EQ(table.size(), 5u);
    using DeviceIO::DeviceMonitoring::usbDeviceProperties;
    EXPECT_EQ(table.at(W("Corvid Kestrel-QX1")), usbDeviceProperties(0x08E4, 0x015B));
    EXPECT_EQ(table.at(W("Corvid Egret-QX1")), usbDeviceProperties(0x08E4, 0x015E));
    EXPECT_EQ(table.at(W("Tallis Tessel")), usbDeviceProperties(0x15E4, 0x0026));
    EXPECT_EQ(table.at(W("Sorvane Plexton Butte")), usbDeviceProperties(Hcy::HWL2::kMakerVendorId, 0x1100));
    EXPECT_EQ(factory.create(W("Sorvane Drava")), nullptr);
    EXPECT_EQ(HcyFacadeFactory(HcyFacadeFactory::kName, storage).create(W("Corvid Egret-60")), nullptr);
    // Matches the seven names that FactoriesAreTriedInNameOrder expects to get a facade class of
    // their own, from "Sorvane Drava" to "Sorvane Plexton Mesa".
    EXPECT_EQ(HcyFacadeFactory(HcyFacadeFactory::kName, storage).supportedNames().size(), 7u);
}

// The stored properties are in place before open, so a device already
// plugged in is reported connected with them.
TEST_F(FacadeFactoryTest, StoredPropertiesComeBeforeOpen)
{
    bus.addPresent(FakeUsbBus::entry("/usb/egret", 0x08E4, 0x0158));
    startMonitor();
    DeviceMonitorFacadeFactory factory(DeviceMonitorFacadeFactory::kName, storage);
    auto facade = factory.create(W("Corvid Egret-60"));
    ASSERT_TRUE(facade);
    EXPECT_TRUE(facade->isConnected().value);
    bool mixer = false;
    EXPECT_TRUE(facade->getBoolProperty("ExternalMixer", mixer));
    EXPECT_TRUE(mixer);
}

TEST_F(FacadeFactoryTest, BuiltInDeviceMarkAndStoredOverwrite)
{
    // The setting names the built-in device, and the generic factory marks the facade whose name
    // equals it: "HDA Intel PCH" gets the mark, "USB Audio" does not.
    host.store.setValue("Audio.DeviceName.BuiltIn.Win", SettingValue(W("HDA Intel PCH")), true);
    GenericFacadeFactory factory(GenericFacadeFactory::kName, storage);
    EXPECT_TRUE(factory.accepts(W("anything at all")));
    auto builtIn = factory.create(W("HDA Intel PCH"));
    auto other = factory.create(W("USB Audio"));
    EXPECT_TRUE(builtIn->isDefaultOSInterface().value);
    EXPECT_FALSE(other->isDefaultOSInterface().value);

    // A stored "defaultosaudiointerface" for "Generic" is applied after the
    // mark and so overwrites it.
    TestSupport::TempDir otherDir;
    // writeSignedConfig() uses fixed file names, so a second configuration needs its own folder;
    // in dir it would replace the fixture's defaults.
    writeSignedConfig(otherDir, R"(<c><d id="Generic"><properties>
        <property name="defaultosaudiointerface" type="bool" value="false"/></properties></d></c>)");
    auto overriding = std::make_shared<AudioPropertyStorage>(Hcy::GP::FileName(W(otherDir.str() + "/")),
                                                             testKey().publicPem());
    EXPECT_FALSE(GenericFacadeFactory(GenericFacadeFactory::kName, overriding)
                     .create(W("HDA Intel PCH"))
                     ->isDefaultOSInterface()
                     .value);
}

TEST_F(FacadeFactoryTest, MissingDefaultsAreLoggedAndTheFacadeStillOpens)
{
    TestSupport::LogCapture log;
    HcyFacadeFactory factory(HcyFacadeFactory::kName, storage);
    auto meuse = factory.create(W("Meuse DJ"));
    ASSERT_TRUE(meuse);
    EXPECT_TRUE(meuse->isOpen());
    EXPECT_EQ(log.count("Missing default properties for audio device Meuse DJ"), 1u);
    GenericFacadeFactory(GenericFacadeFactory::kName, nullptr).create(W("USB Audio"));
    // The count covers the whole test, so the one hit is still the line about Meuse DJ.
    EXPECT_EQ(log.count("Missing default properties"), 1u); // no storage: no lookup at all
}
