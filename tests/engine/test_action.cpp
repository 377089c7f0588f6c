#include "action.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

namespace fo = file_organizer_engine;

namespace {

// The journal's ids and the labels the user sees, in table order; each id reads back as its
// action.
TEST(Action, IdsAndLabelsInTableOrder) {
    const struct {
        std::string_view id;
        std::string_view label;
    } expected[] = {{"keep", "KEEP"},
                    {"collect", "COLLECT"},
                    {"archive", "ARCHIVE"},
                    {"recycle", "RECYCLE"},
                    {"delete", "DELETE"}};
    ASSERT_EQ(fo::ACTIONS.size(), std::size(expected));
    for (std::size_t i = 0; i < fo::ACTIONS.size(); ++i) {
        const fo::Action action = fo::ACTIONS[i];
        EXPECT_EQ(fo::action_id(action), expected[i].id) << i;
        EXPECT_EQ(fo::action_label(action), expected[i].label) << i;
        EXPECT_EQ(fo::parse_action(expected[i].id), action) << i;
    }
}

// Only the exact ids name actions: what staging accepted before, nothing looser.
TEST(Action, ParseRefusesEveryOtherText) {
    const std::string_view refused[] = {"",         "KEEP",      "Keep",     " keep",   "keep ",
                                        "keep\n",   "delete_",   "deleted",  "shred",   "kee",
                                        "recycle_", "archive\t", "collect,", "keepkeep"};
    for (const std::string_view text : refused) {
        EXPECT_EQ(fo::parse_action(text), std::nullopt) << '"' << text << '"';
    }
    // A NUL ends no id early.
    EXPECT_EQ(fo::parse_action(std::string_view("keep\0", 5)), std::nullopt);
}

} // namespace
