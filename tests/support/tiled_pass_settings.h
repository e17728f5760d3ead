// The settings under which the library's tiled passes must give the same bits: thread limits of 1, 2,
// 3 and 8 (more than CI's CPUs: the tiles are fixed by the shape, so fewer threads than asked change
// nothing), each with huge pages on and off. The limit and the huge-page switch are restored after
// each setting.
#ifndef TARNELLA_TESTS_SUPPORT_TILED_PASS_SETTINGS_H
#define TARNELLA_TESTS_SUPPORT_TILED_PASS_SETTINGS_H

#include <gtest/gtest.h>

#include <string>

#include "utils/LargeBuffers.h"
#include "utils/RowTiles.h"

namespace tarnella::testing {

// Calls body() once per setting, labelled with SCOPED_TRACE.
template <typename Body>
void ForEachTiledPassSetting(const Body& body) {
  const int saved_limit = LibraryThreadLimit.load();
  const bool saved_pages = HugePagesForLargeBuffers();
  for (const int limit : {1, 2, 3, 8}) {
    for (const bool pages : {true, false}) {
      SCOPED_TRACE("thread limit " + std::to_string(limit) + (pages ? ", huge pages" : ", small pages"));
      LibraryThreadLimit = limit;
      SetHugePagesForLargeBuffers(pages);
      body();
    }
  }
  LibraryThreadLimit = saved_limit;
  SetHugePagesForLargeBuffers(saved_pages);
}

}  // namespace tarnella::testing

#endif  // TARNELLA_TESTS_SUPPORT_TILED_PASS_SETTINGS_H
