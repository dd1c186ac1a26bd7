// The accelerator texts of the pages and of the default, as the X11 shortcut service binds them, and the
// texts it refuses with an error naming what is wrong.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/gtk/gtk_shortcut.hpp"

namespace tarnwick::platform::gtk {
namespace {

struct Valid {
  const char* name;
  const char* accelerator;
  const char* keystring;
};

class AcceleratorKeys : public ::testing::TestWithParam<Valid> {};

TEST_P(AcceleratorKeys, BecomeKeybinderKeystrings) {
  auto keystring = keybinder_accelerator(GetParam().accelerator);
  ASSERT_TRUE(keystring) << keystring.error();
  EXPECT_EQ(*keystring, GetParam().keystring);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AcceleratorKeys,
    ::testing::Values(
        Valid{"Default", "CmdOrCtrl+Shift+7", "<Ctrl><Shift>7"},
        Valid{"PagesPrimaryModifier", "Cmd+Shift+7", "<Ctrl><Shift>7"},
        Valid{"PagesAllModifiersInTheirOrder", "Cmd+Ctrl+Alt+Shift+A", "<Ctrl><Alt><Shift>a"},
        Valid{"ModifiersInAnyOrder", "Shift+Alt+Control+k", "<Ctrl><Alt><Shift>k"},
        Valid{"OptionIsAlt", "Option+K", "<Alt>k"},
        Valid{"SuperAndMetaAreSuper", "Super+Meta+Space", "<Super>space"},
        Valid{"AnyCase", "ctrl+SHIFT+cmdorctrl+z", "<Ctrl><Shift>z"},
        Valid{"SpacesAroundParts", " Ctrl + K ", "<Ctrl>k"},
        Valid{"KeyAlone", "F5", "F5"},
        Valid{"LastFunctionKey", "Shift+F24", "<Shift>F24"},
        Valid{"LowerCaseFunctionKey", "ctrl+f12", "<Ctrl>F12"},
        Valid{"Arrows", "Ctrl+Up", "<Ctrl>Up"},
        Valid{"ArrowRight", "Alt+Right", "<Alt>Right"},
        Valid{"Enter", "Ctrl+Enter", "<Ctrl>Return"},
        Valid{"Tab", "Alt+Tab", "<Alt>Tab"},
        Valid{"CommaByName", "CmdOrCtrl+Comma", "<Ctrl>comma"},
        Valid{"CommaByCharacter", "Ctrl+,", "<Ctrl>comma"},
        Valid{"Slash", "Ctrl+/", "<Ctrl>slash"},
        Valid{"Backslash", "Ctrl+\\", "<Ctrl>backslash"},
        Valid{"Backquote", "Ctrl+`", "<Ctrl>grave"},
        Valid{"QuoteByName", "Ctrl+Quote", "<Ctrl>apostrophe"},
        Valid{"BracketByName", "Ctrl+BracketLeft", "<Ctrl>bracketleft"},
        Valid{"Minus", "Ctrl+-", "<Ctrl>minus"},
        Valid{"Equal", "Ctrl+=", "<Ctrl>equal"}),
    [](const auto& p) { return std::string(p.param.name); });

struct Invalid {
  const char* name;
  const char* accelerator;
  const char* error;  // a part of the error text
};

class RefusedAccelerators : public ::testing::TestWithParam<Invalid> {};

TEST_P(RefusedAccelerators, AreErrorsThatSayWhy) {
  auto keystring = keybinder_accelerator(GetParam().accelerator);
  ASSERT_FALSE(keystring) << *keystring;
  EXPECT_THAT(keystring.error(), ::testing::HasSubstr(GetParam().error));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedAccelerators,
    ::testing::Values(Invalid{"Empty", "", "the shortcut is empty"},
                      Invalid{"Blank", "  ", "the shortcut is empty"},
                      Invalid{"UnknownModifier", "Hyper+K", "unknown key or modifier \"Hyper\" in the shortcut \"Hyper+K\""},
                      Invalid{"UnknownKey", "Ctrl+Escape", "unknown key or modifier \"Escape\""},
                      Invalid{"ShiftedPunctuation", "Ctrl+Shift+<", "unknown key or modifier \"<\""},
                      Invalid{"NotAscii", "Ctrl+\xc3\xa9", "unknown key or modifier \"\xc3\xa9\""},
                      Invalid{"FunctionKeyBeyondRange", "Ctrl+F25", "\"F25\""},
                      Invalid{"FunctionKeyZero", "Ctrl+F0", "\"F0\""},
                      Invalid{"FunctionKeyLeadingZero", "Ctrl+F07", "\"F07\""},
                      Invalid{"ModifiersOnly", "Ctrl+Shift", "the shortcut \"Ctrl+Shift\" has no key"},
                      Invalid{"TwoKeys", "Ctrl+K+L", "more than one key (\"K\" and \"L\")"},
                      Invalid{"EmptyPart", "Ctrl++7", "the shortcut \"Ctrl++7\" has an empty part"},
                      Invalid{"TrailingPlus", "Ctrl+", "has an empty part"}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace tarnwick::platform::gtk
