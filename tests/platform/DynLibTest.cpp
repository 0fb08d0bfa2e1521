/*
 * Checks the Windows-style library calls on a small shared object: loading, looking up a symbol,
 * calling it and freeing, then the failures, which must come back as null or zero.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "DynLib.h"
#include "TestSupport.h"

namespace {

TEST(DynLib, LoadsResolvesAndFrees)
{
    const HMODULE module = LoadLibraryA(QUILLFEN_TINY_LIBRARY);
    ASSERT_NE(module, nullptr);
    const FARPROC answer = GetProcAddress(module, "QuillfenTinyAnswer");
    ASSERT_NE(answer, nullptr);
    // FARPROC says nothing of the signature; the cast must match the exported function.
    EXPECT_EQ(reinterpret_cast<int (*)()>(answer)(), 42);
    EXPECT_EQ(GetProcAddress(module, "QuillfenNoSuchSymbol"), nullptr);
    EXPECT_EQ(GetProcAddress(module, nullptr), nullptr);
    EXPECT_NE(FreeLibrary(module), 0);
}

TEST(DynLib, FailuresGiveNullOrZero)
{
    const platform::test::TempDir folder;
    // This file exists, so its failure comes from the content and not from a missing path.
    const auto notALibrary = folder.Path() / "not-a-library.so";
    std::ofstream(notALibrary) << "plain text\n";

    EXPECT_EQ(LoadLibraryA((folder.Path() / "missing.so").c_str()), nullptr);
    EXPECT_EQ(LoadLibraryA(notALibrary.c_str()), nullptr);
    EXPECT_EQ(LoadLibraryA(""), nullptr);
    // POSIX dlopen takes a null name to mean the main program, so null needs a case of its own.
    EXPECT_EQ(LoadLibraryA(nullptr), nullptr);
    EXPECT_EQ(GetProcAddress(nullptr, "QuillfenTinyAnswer"), nullptr);
    EXPECT_EQ(FreeLibrary(nullptr), 0);
}

} // namespace
