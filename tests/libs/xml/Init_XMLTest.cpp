/*
 * Checks which versions the XML library accepts and how it is started and stopped. Whether it is
 * initialised is state of the whole process, so the calls that end the process run in a child, and
 * the test that starts the library stops it again before it returns.
 */
#include "libs/xml/Init_XML.h"

#include "libs/xml/XmlDocument.h"

#include <gtest/gtest.h>

namespace {

TEST(Init_XMLTest, VersionCheckAcceptsOnlyTheBuiltVersion)
{
    EXPECT_EQ(checkXMLVersion(0x2000000, 0x70001), 1);
    EXPECT_EQ(checkXMLVersion(kXMLInterfaceVersion, kXMLLibraryVersion), 1);
}

TEST(Init_XMLDeathTest, MismatchesAndASecondStartAreFatal)
{
    // This style runs the test program afresh for the child, so it does not inherit the state of a
    // process in mid-run.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const struct {
        int32_t interfaceVersion, version;
    } bad[] = {{0x2010000, 0x70001}, {0x2000000, 0x70002}, {0x2000000, 0x80001}, {0x2000000, 0x10001}};
    for (auto& b : bad)
        EXPECT_EXIT(checkXMLVersion(b.interfaceVersion, b.version), ::testing::ExitedWithCode(1), "Init_XML");

    EXPECT_EXIT(
        {
            initXMLLibrary(0x2000000, 0x70001);
            initXMLLibrary(0x2000000, 0x70001);
        },
        ::testing::ExitedWithCode(1), "Init_XML");
}

TEST(Init_XMLTest, StartUseAndExit)
{
    ASSERT_FALSE(isXMLLibraryInitialised());
    initXMLLibrary(0x2000000, 0x70001);
    EXPECT_TRUE(isXMLLibraryInitialised());
    XmlDocument doc;
    ASSERT_TRUE(doc.create("ROOT"));
    // Let go before the library exits, since Xerces objects must not outlive the platform.
    doc.release();
    exitXMLLibrary();
    EXPECT_FALSE(isXMLLibraryInitialised());
    exitXMLLibrary(); // nothing to do a second time

    // The library starts again for a later module start (tests do this).
    initXMLLibrary(0x2000000, 0x70001);
    EXPECT_TRUE(doc.parseBuffer("<A/>", 4));
    doc.release();
    exitXMLLibrary();
}

} // namespace
