/*
 * Checks the exception atoms from both ends: the bytes written, the items read back or refused,
 * and the exception that finally comes out of the registry. Most tests go through Rethrown, which
 * reduces a rethrown atom to a code and text pair that can be compared. The type registry is
 * shared by the whole program, so what one test registers is still there for the next.
 */
#include "mx/exception_atoms.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <stdexcept>
#include <string>

#include "atoms/testing/atom_vectors.h"
#include "mx/testing/mx_atom_vectors.h"
#include "mx/exchange_statics.h"

namespace {

using atom_test::ThrownCode;
using mx_test::HexOf;

// The exception an atom is rethrown as; {0, "-"} when nothing was thrown.
std::pair<int32_t, std::string> Rethrown(CSerAtomRef atom) {
  try {
    // An error of another type than MxGenericException, such as the atom layer's layout error, is
    // not caught here and leaves the helper.
    RethrowSerializedException(atom);
  } catch (const MxGenericException& exception) {
    return {exception.GetCode(), exception.what()};
  }
  return {0, "-"};
}

TEST(MxExceptionAtomTest, WritesTheBytesOfTheReferenceModel) {
  const auto builds = mx_test::ReferenceAtoms();
  CSerAtomPlainBuffer buffer;
  EXPECT_EQ(HexOf(SerializeException(MxGenericException(5, "abc"), buffer)), builds.at("exception_5_abc"));
  // A null text is held as the empty text: the text item is the NUL alone.
  EXPECT_EQ(HexOf(SerializeException(MxGenericException(-1, nullptr), buffer)), builds.at("exception_null_text"));
  EXPECT_EQ(HexOf(SerializeException(MxGenericException(-10101000, "MxGenericException version too new"), buffer)),
            builds.at("exception_negative"));
}

TEST(MxExceptionAtomTest, ReadsWhatItWroteAndRefusesMalformedAtoms) {
  struct Case {
    const char* name;
    uint32_t header;
    bool version;  // a version item first (else a text item)
    int32_t versionValue;
    bool code;
    // Counts the bytes taken from "abc" with its NUL: 4 is the whole text, 3 cuts the NUL off and
    // is expected to read as the empty text.
    int32_t textLength;  // -1: no text item; 0: an empty item
    int32_t thrownInt;   // the atom layer's error, 0 for none
    int32_t wantCode;    // the exception read or thrown
    const char* wantText;
  };
  const Case cases[] = {
      {"plain", kMxGenericExceptionCode, true, 1, true, 4, 0, 7, "abc"},
      {"version 100 reads as 1", kMxGenericExceptionCode, true, 100, true, 4, 0, 7, "abc"},
      {"version 101", kMxGenericExceptionCode, true, 101, true, 4, 0, -10101000, "MxGenericException version too new"},
      {"negative version", kMxGenericExceptionCode, true, -3, true, 4, 0, 7, "abc"},
      {"empty text item", kMxGenericExceptionCode, true, 1, true, 0, 0, 7, ""},
      {"text without NUL", kMxGenericExceptionCode, true, 1, true, 3, 0, 7, ""},
      {"text first", kMxGenericExceptionCode, false, 0, true, 4, kSerLayoutError, 0, ""},
      {"no code", kMxGenericExceptionCode, true, 1, false, 4, kSerLayoutError, 0, ""},
      {"no text", kMxGenericExceptionCode, true, 1, true, -1, kSerLayoutError, 0, ""},
      {"other header", 0x45676E79, true, 1, true, 4, kSerLayoutError, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CSerAtomPlainBuffer atom;
    atom.InitAtom(c.header);
    if (c.version) {
      atom.AppendInt32Item(c.versionValue);
    } else {
      // Puts a text item where the version belongs, so the reader's first take meets the wrong
      // item kind.
      atom.AppendTextItem("x");
    }
    if (c.code) atom.AppendInt32Item(7);
    if (c.textLength >= 0) atom.AppendScalarItem(kSerItemText, "abc", static_cast<uint32_t>(c.textLength));
    int32_t readCode = 0;
    std::string readText;
    // Two kinds of failure are kept apart: an MxGenericException, such as the one for version 101,
    // is caught inside and its code and text recorded, leaving thrown at 0, while a layout error
    // passes the inner handler and is reported by ThrownCode.
    const int32_t thrown = ThrownCode([&] {
      try {
        const MxGenericException read = ReadGenericException(atom.GetRef());
        readCode = read.GetCode();
        readText = read.what();
      } catch (const MxGenericException& refused) {
        readCode = refused.GetCode();
        readText = refused.what();
      }
    });
    EXPECT_EQ(thrown, c.thrownInt);
    // Nothing was read in a layout error case, and Rethrown would let that error escape and end
    // the test.
    if (c.thrownInt != 0) continue;
    EXPECT_EQ(readCode, c.wantCode);
    EXPECT_EQ(readText, c.wantText);
    // The registry's deserializer throws the same exception.
    EXPECT_EQ(Rethrown(atom.GetRef()), std::make_pair(c.wantCode, std::string(c.wantText)));
  }
}

TEST(MxExceptionAtomTest, UnregisteredCodesAndNoAtomRethrowAsMinusOne) {
  CSerAtomPlainBuffer atom;
  atom.InitAtom(0x4E6F5265);  // never registered
  atom.AppendInt32Item(1);
  const auto unregistered = std::make_pair(-1, std::string("unregistered exception type"));
  EXPECT_EQ(Rethrown(atom.GetRef()), unregistered);
  // A null atom is looked up as code 0, which RegisterExceptionType refuses, so it ends in the
  // same exception as an unknown code.
  EXPECT_EQ(Rethrown(CSerAtomRef()), unregistered);
}

// Shows that the deserializer really ran, and ran once for the single rethrow below.
int sFirstCalls = 0;
[[noreturn]] void FirstDeserializer(CSerAtomRef) {
  ++sFirstCalls;
  throw MxGenericException(11, "first");
}
[[noreturn]] void SecondDeserializer(CSerAtomRef) { throw MxGenericException(12, "second"); }
void ReturningDeserializer(CSerAtomRef) {}

TEST(MxExceptionAtomTest, TheFirstRegistrationOfACodeStays) {
  MakeExchangeStatics();
  // The generic code is already taken by MakeExchangeStatics, so a second deserializer for it is
  // turned away.
  EXPECT_FALSE(RegisterExceptionType(kMxGenericExceptionCode, &SecondDeserializer));
  EXPECT_FALSE(RegisterExceptionType(0, &FirstDeserializer));
  // The entry outlives this test; registering the same code elsewhere in this program beforehand
  // would make this expectation fail.
  EXPECT_TRUE(RegisterExceptionType(0x54737431, &FirstDeserializer));
  EXPECT_FALSE(RegisterExceptionType(0x54737431, &SecondDeserializer));
  CSerAtomPlainBuffer atom;
  atom.InitAtom(0x54737431);
  EXPECT_EQ(Rethrown(atom.GetRef()), std::make_pair(11, std::string("first")));
  EXPECT_EQ(sFirstCalls, 1);
  // A deserializer that returns still ends in an exception.
  EXPECT_TRUE(RegisterExceptionType(0x54737432, &ReturningDeserializer));
  atom.InitAtom(0x54737432);
  // The deserializer comes back without throwing, so control falls through to the final throw in
  // RethrowSerializedException, which carries -1.
  EXPECT_EQ(Rethrown(atom.GetRef()).first, -1);
}

// Rethrows from its destructor, as a call made while unwinding would.
struct CRethrowOnUnwind {
  CSerAtomRef atom;
  bool* returned;
  // A destructor is noexcept by default, so an exception leaving this one would end the program;
  // the flag is set only if the rethrow came back.
  ~CRethrowOnUnwind() {
    RethrowSerializedException(atom);
    *returned = true;
  }
};

TEST(MxExceptionAtomTest, RethrowingWhileAnotherExceptionUnwindsReturns) {
  CSerAtomPlainBuffer atom;
  SerializeException(MxGenericException(5, "abc"), atom);
  bool returned = false;
  try {
    // Declared inside the try block so that it is destroyed while the runtime_error unwinds; the
    // atom and the flag live outside and outlast it.
    CRethrowOnUnwind guard{atom.GetRef(), &returned};
    throw std::runtime_error("unwinding");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(returned);
}

TEST(MxExceptionAtomTest, CaughtExceptionsBecomeAtomsByKind) {
  struct Case {
    std::function<void()> raise;
    int32_t code;
    const char* text;
  };
  const Case cases[] = {
      {[] {
         const int32_t code = -1;
         // The expected text tells the handlers apart: -1 with "MxError" can only come from the
         // MxGenericException handler, since the catch-all also gives -1 but with an empty text.
         RaiseMxError(&code);
       },
       -1, "MxError"},
      {[] { ThrowUnresolvableStub(-10100995); }, -10100995, "unresolvable stub"},
      {[] { throw std::runtime_error("broken"); }, -2, "broken"},
      {[] { throw 42; }, -1, ""},
  };
  for (const Case& c : cases) {
    CSerAtomPlainBuffer atom;
    try {
      c.raise();
    } catch (...) {
      // Has to run inside the handler, because it rethrows the current exception to find its type.
      CaptureCurrentException(atom);
    }
    EXPECT_EQ(Rethrown(atom.GetRef()), std::make_pair(c.code, std::string(c.text)));
  }
}

}  // namespace
