#include <gtest/gtest.h>
#include "diagnostics/journal.hpp"
TEST(Sanity, JournalLinks) { zarnik::journal_log("app", "info", "startup"); SUCCEED(); }
