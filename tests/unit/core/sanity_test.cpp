#include <gtest/gtest.h>
#include "core/journal.hpp"
TEST(Sanity, JournalLinks) { zarnik::journal_log("app", "info", "startup"); SUCCEED(); }
