#include "pkg/blacklist/blacklist.h"

#include <gtest/gtest.h>

namespace vusk::blacklist {
namespace {

TEST(Blacklist, NamesInAnyLetterCase) {
  EXPECT_EQ(Filenames().size(), 3u);
  for (const char* name : {"desktop.ini", "DESKTOP.INI", ".DS_Store", ".ds_store", ".FCPCache"}) {
    EXPECT_TRUE(IsBlacklisted(name)) << name;
  }
  for (const char* name : {"", "desktop.ini.txt", "ds_store", "a/.ds_store", " .ds_store"}) {
    EXPECT_FALSE(IsBlacklisted(name)) << name;
  }
}

}  // namespace
}  // namespace vusk::blacklist
