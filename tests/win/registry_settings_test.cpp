// The remembered choices under HKCU, run under wine: kept across stores, a value of the wrong
// type read as missing and written over.
#include "win/registry_settings.h"

#include <gtest/gtest.h>

#include <string>

namespace kestrin::win {
namespace {

TEST(RegistrySettings, KeepsChoicesAndWritesOverDamage) {
  const std::wstring key = L"Software\\KestrinSEO-test-" + std::to_wstring(GetCurrentProcessId());
  {
    RegistrySettings store(key.c_str());
    EXPECT_FALSE(store.read("passes").has_value());
    EXPECT_TRUE(store.write("passes", "12"));
    EXPECT_TRUE(store.write("save_folder", "C:\\输出"));
  }
  {
    const RegistrySettings store(key.c_str());
    EXPECT_EQ(store.read("passes").value_or(""), "12");
    EXPECT_EQ(store.read("save_folder").value_or(""), "C:\\输出");
  }
  // A DWORD where a string belongs: missing, and the next write puts a string there.
  const DWORD number = 7;
  ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, key.c_str(), L"passes", REG_DWORD, &number, sizeof number), ERROR_SUCCESS);
  RegistrySettings store(key.c_str());
  EXPECT_FALSE(store.read("passes").has_value());
  EXPECT_TRUE(store.write("passes", "3"));
  EXPECT_EQ(store.read("passes").value_or(""), "3");
  EXPECT_EQ(RegDeleteTreeW(HKEY_CURRENT_USER, key.c_str()), ERROR_SUCCESS);
}

}  // namespace
}  // namespace kestrin::win
