// The accelerator texts of the pages, the default and the tray menu, read by the one grammar that the
// shortcut service and the tray share, and the texts it refuses with an error naming what is wrong.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/accelerator.hpp"

namespace tarnwick::platform::accelerator {
namespace {

// One accepted text and its reading. A key is given either by its keysym name or, with an empty
// keysym, by a character; the test compares both fields, so a row also states which of the two
// must stay unset.
struct Valid {
  const char* name;
  const char* accelerator;
  unsigned modifiers;
  Key key;
};

// GoogleTest finds this overload by argument lookup and prints the accelerator in failure messages
// instead of the bytes of the struct.
void PrintTo(const Valid& v, std::ostream* out) { *out << v.accelerator; }

class AcceleratorKeys : public ::testing::TestWithParam<Valid> {};

TEST_P(AcceleratorKeys, ReadAsModifiersAndOneKey) {
  auto parsed = parse(GetParam().accelerator);
  // ASSERT, not EXPECT: the lines below dereference the result, which holds no value after a
  // refusal.
  ASSERT_TRUE(parsed) << parsed.error();
  EXPECT_EQ(parsed->modifiers, GetParam().modifiers);
  EXPECT_EQ(parsed->key.keysym, GetParam().key.keysym);
  EXPECT_EQ(parsed->key.character, GetParam().key.character);
}

// Cmd, Ctrl, Control and CmdOrCtrl all read as kCtrl, and a modifier named twice counts once:
// "ctrl+SHIFT+cmdorctrl+z" gives kCtrl | kShift and the key "z". Letters are expected in lower
// case whatever the text used, and named keys take the keysym's spelling, so Enter becomes
// "Return" and Backspace becomes "BackSpace". In the last two rows the UTF-8 bytes c3 9c and d0 96
// decode to U+00DC and U+0416, which are kept as characters with no keysym.
INSTANTIATE_TEST_SUITE_P(
    Cases, AcceleratorKeys,
    ::testing::Values(
        Valid{"Default", "CmdOrCtrl+Shift+7", kCtrl | kShift, Key{"7"}},
        Valid{"PagesPrimaryModifier", "Cmd+Shift+7", kCtrl | kShift, Key{"7"}},
        Valid{"PagesAllModifiersInTheirOrder", "Cmd+Ctrl+Alt+Shift+A", kCtrl | kAlt | kShift, Key{"a"}},
        Valid{"ModifiersInAnyOrder", "Shift+Alt+Control+k", kCtrl | kAlt | kShift, Key{"k"}},
        Valid{"OptionIsAlt", "Option+K", kAlt, Key{"k"}},
        Valid{"SuperAndMetaAreSuper", "Super+Meta+Space", kSuper, Key{"space"}},
        Valid{"AnyCase", "ctrl+SHIFT+cmdorctrl+z", kCtrl | kShift, Key{"z"}},
        Valid{"SpacesAroundParts", " Ctrl + K ", kCtrl, Key{"k"}}, Valid{"KeyAlone", "F5", 0, Key{"F5"}},
        Valid{"LastFunctionKey", "Shift+F24", kShift, Key{"F24"}},
        Valid{"LowerCaseFunctionKey", "ctrl+f12", kCtrl, Key{"F12"}}, Valid{"Arrows", "Ctrl+Up", kCtrl, Key{"Up"}},
        Valid{"ArrowRight", "Alt+Right", kAlt, Key{"Right"}}, Valid{"Enter", "Ctrl+Enter", kCtrl, Key{"Return"}},
        Valid{"Tab", "Alt+Tab", kAlt, Key{"Tab"}}, Valid{"CommaByName", "CmdOrCtrl+Comma", kCtrl, Key{"comma"}},
        Valid{"CommaByCharacter", "Ctrl+,", kCtrl, Key{"comma"}}, Valid{"Slash", "Ctrl+/", kCtrl, Key{"slash"}},
        Valid{"Backslash", "Ctrl+\\", kCtrl, Key{"backslash"}}, Valid{"Backquote", "Ctrl+`", kCtrl, Key{"grave"}},
        Valid{"QuoteByName", "Ctrl+Quote", kCtrl, Key{"apostrophe"}},
        Valid{"BracketByName", "Ctrl+BracketLeft", kCtrl, Key{"bracketleft"}},
        Valid{"Minus", "Ctrl+-", kCtrl, Key{"minus"}}, Valid{"Equal", "Ctrl+=", kCtrl, Key{"equal"}},
        Valid{"PlusByName", "Cmd+Shift+Plus", kCtrl | kShift, Key{"plus"}},
        Valid{"BackspaceByName", "Cmd+Backspace", kCtrl, Key{"BackSpace"}},
        Valid{"Home", "Cmd+Home", kCtrl, Key{"Home"}}, Valid{"PageDown", "Alt+PageDown", kAlt, Key{"Page_Down"}},
        Valid{"PrintScreen", "Shift+PrintScreen", kShift, Key{"Print"}},
        Valid{"ShiftedPunctuationAsTyped", "Cmd+Shift+?", kCtrl | kShift, Key{"question"}},
        Valid{"AngleBracket", "Ctrl+Shift+<", kCtrl | kShift, Key{"less"}},
        Valid{"SuperAlone", "Super+L", kSuper, Key{"l"}},
        Valid{"LetterOfAnotherLayout", "Cmd+\xc3\x9c", kCtrl, Key{"", U'\u00dc'}},
        Valid{"LetterOfAnotherScript", "Alt+\xd0\x96", kAlt, Key{"", U'\u0416'}}),
    [](const auto& p) { return std::string(p.param.name); });

// One refused text with the part of the message that matters for it. The match is by substring, so
// a row can pin the telling words without repeating the whole sentence.
struct Invalid {
  const char* name;
  const char* accelerator;
  const char* error;  // a part of the error text
};

class RefusedAccelerators : public ::testing::TestWithParam<Invalid> {};

TEST_P(RefusedAccelerators, AreErrorsThatSayWhy) {
  auto parsed = parse(GetParam().accelerator);
  // When a text is accepted by mistake, the failure prints the keysym it was read as.
  ASSERT_FALSE(parsed) << parsed->key.keysym;
  EXPECT_THAT(parsed.error(), ::testing::HasSubstr(GetParam().error));
}

// Function keys run from F1 to F24 without leading zeros: F24 passes in the table above, while F0,
// F07 and F25 are refused here by name. Splitting at "+" leaves an empty middle part in "Ctrl++7"
// and an empty last part in "Ctrl+", but a text that ends in "++" gets its own hint to write
// "Plus". The byte c3 alone starts a UTF-8 sequence that does not finish; c2 a0 is well formed but
// encodes a no-break space, which cannot be seen in a shortcut.
INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedAccelerators,
    ::testing::Values(Invalid{"Empty", "", "the shortcut is empty"}, Invalid{"Blank", "  ", "the shortcut is empty"},
                      Invalid{"UnknownModifier", "Hyper+K",
                              "unknown key or modifier \"Hyper\" in the shortcut \"Hyper+K\""},
                      Invalid{"UnknownKey", "Ctrl+Escape", "unknown key or modifier \"Escape\""},
                      Invalid{"TwoCharacters", "Ctrl+ab", "unknown key or modifier \"ab\""},
                      Invalid{"BrokenUtf8", "Ctrl+\xc3", "unknown key or modifier"},
                      Invalid{"InvisibleCharacter", "Ctrl+\xc2\xa0", "unknown key or modifier"},
                      Invalid{"FunctionKeyBeyondRange", "Ctrl+F25", "\"F25\""},
                      Invalid{"FunctionKeyZero", "Ctrl+F0", "\"F0\""},
                      Invalid{"FunctionKeyLeadingZero", "Ctrl+F07", "\"F07\""},
                      Invalid{"ModifiersOnly", "Ctrl+Shift", "the shortcut \"Ctrl+Shift\" has no key"},
                      Invalid{"TwoKeys", "Ctrl+K+L", "more than one key (\"K\" and \"L\")"},
                      Invalid{"EmptyPart", "Ctrl++7", "the shortcut \"Ctrl++7\" has an empty part"},
                      Invalid{"TrailingPlus", "Ctrl+", "has an empty part"},
                      Invalid{"PlusAsItself", "Cmd+Shift++", "the \"+\" key is written \"Plus\""},
                      Invalid{"KeyBeforeModifier", "K+Ctrl", "the key comes last"}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace tarnwick::platform::accelerator
