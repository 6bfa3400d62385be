#include "zorv/qor/osdep/SharedLibrary.h"

#include <dlfcn.h>

#include <string>

#include <gtest/gtest.h>

#include "zorv/qor/osdep/PosixError.h"

#ifndef ZORV_TEST_LIBRARY_DIR
#error "ZORV_TEST_LIBRARY_DIR names the directory of the test library"
#endif

namespace zorv::qor::osdep {
namespace {

std::string Text(const WideString& s) { return NarrowString(s).CStr(); }

const std::string kDirectory = ZORV_TEST_LIBRARY_DIR;
const std::string kFile = kDirectory + "/libosdep_testlib.so";

// True while the dynamic loader has the test library loaded.
bool IsLoadedInProcess() {
  void* handle = dlopen(kFile.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (handle == nullptr) return false;
  dlclose(handle);
  return true;
}

int CallValue(const SharedLibrary& library) {
  using Function = int (*)();
  auto function =
      reinterpret_cast<Function>(library.GetSymbol(WideString(L"ZorvTestLibraryValue"), false));
  return function();
}

TEST(DecorateLibraryName, BareNamesGetThePlatformForm) {
  struct Case {
    const wchar_t* name;
    const wchar_t* expected;
  } cases[] = {
      {L"zorvauth", L"libzorvauth.so"},
      {L"/opt/a/zorvauth", L"/opt/a/libzorvauth.so"},
      {L"/zorvauth", L"/libzorvauth.so"},
      {L"/opt/a/libx.so.2", L"/opt/a/libx.so.2"},
      {L"x.so", L"x.so"},
      {L"x.dll", L"x.dll"},
      {L"/opt/a/", L"/opt/a/"},
      {L"/opt.d/zorvauth", L"/opt.d/libzorvauth.so"},
      {L"", L""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Text(WideString(c.name)));
    EXPECT_EQ(Text(DecorateLibraryName(WideString(c.name))), Text(WideString(c.expected)));
  }
}

TEST(SharedLibrary, LoadsABareNameFromADirectory) {
  ASSERT_FALSE(IsLoadedInProcess());
  {
    SharedLibrary library(WideString((kDirectory + "/osdep_testlib").c_str()));
    EXPECT_EQ(Text(library.GetPath()), kFile);
    ASSERT_TRUE(library.IsLoaded());
    EXPECT_EQ(CallValue(library), 42);
    EXPECT_TRUE(IsLoadedInProcess());
    EXPECT_EQ(library.GetSymbol(WideString(L"NoSuchSymbol"), true), nullptr);
    try {
      library.GetSymbol(WideString(L"NoSuchSymbol"), false);
      FAIL() << "no exception";
    } catch (const PosixError& e) {
      EXPECT_EQ(e.GetOSError(), 0);
      EXPECT_NE(std::string(e.what()).find("NoSuchSymbol"), std::string::npos) << e.what();
    }
  }
  EXPECT_FALSE(IsLoadedInProcess());
}

TEST(SharedLibrary, MissingLibraryFailsAtTheFirstLookup) {
  SharedLibrary library(WideString(L"/nonexistent/dir/zorvmissing"));
  EXPECT_FALSE(library.IsLoaded());
  EXPECT_EQ(library.GetSymbol(WideString(L"Anything"), true), nullptr);
  SharedLibrary again(WideString(L"/nonexistent/dir/zorvmissing"));
  try {
    again.GetSymbol(WideString(L"Anything"), false);
    FAIL() << "no exception";
  } catch (const PosixError& e) {
    EXPECT_EQ(e.GetErrorCode(), 0u);
    EXPECT_NE(std::string(e.what()).find("libzorvmissing.so"), std::string::npos) << e.what();
  }
}

TEST(SharedLibrary, CopiesHoldTheirOwnReference) {
  SharedLibrary holder;  // as the process-wide holders start
  EXPECT_FALSE(holder.IsLoaded());
  EXPECT_EQ(holder.GetSymbol(WideString(L"ZorvTestLibraryValue"), true), nullptr);
  {
    SharedLibrary loaded(WideString(kFile.c_str()));
    ASSERT_TRUE(loaded.IsLoaded());
    {
      SharedLibrary copy(loaded);
      EXPECT_TRUE(copy.IsLoaded());
      EXPECT_EQ(CallValue(copy), 42);
    }
    // Destroying the copy left the library loaded for the original.
    EXPECT_TRUE(IsLoadedInProcess());
    EXPECT_EQ(CallValue(loaded), 42);
    holder = loaded;
    EXPECT_TRUE(holder.IsLoaded());
    EXPECT_EQ(Text(holder.GetPath()), kFile);
  }
  // The original is gone; the assigned holder keeps the library.
  EXPECT_TRUE(IsLoadedInProcess());
  EXPECT_EQ(CallValue(holder), 42);

  // Assigning an empty object releases the holder's reference.
  holder = SharedLibrary();
  EXPECT_FALSE(holder.IsLoaded());
  EXPECT_FALSE(IsLoadedInProcess());
}

TEST(SharedLibrary, UnloadAndKeepingTheLibrary) {
  SharedLibrary library(WideString(kFile.c_str()));
  library.Unload();
  EXPECT_FALSE(library.IsLoaded());
  EXPECT_FALSE(IsLoadedInProcess());
  library.Unload();  // harmless when nothing is loaded
  EXPECT_THROW(library.GetSymbol(WideString(L"ZorvTestLibraryValue"), false), PosixError);

  void* kept = nullptr;
  {
    SharedLibrary notUnloading(WideString(kFile.c_str()), false);
    ASSERT_TRUE(notUnloading.IsLoaded());
    kept = notUnloading.GetSymbol(WideString(L"ZorvTestLibraryValue"), false);
  }
  // Without unloadOnDestroy the reference stays: the symbol is still usable.
  EXPECT_TRUE(IsLoadedInProcess());
  EXPECT_EQ(reinterpret_cast<int (*)()>(kept)(), 42);
}

}  // namespace
}  // namespace zorv::qor::osdep
