/*
 * Renders the same sentences in Russian and in English and compares the words, plural forms
 * included. Words::Prepare runs once before the tests. Words::In then sets the language for the
 * function it is given: after it, and on another thread meanwhile, the words are English.
 */
#include "server/language.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <future>
#include <string>
#include <thread>

#include "sys/translation.h"

namespace server {
namespace {

std::string Sentences() {
    return fmt::format(
        "{}|{}|{}|{}|{}", _("All processors"), P_("{}: {} machine", "{}: {} machines", 1),
        P_("{}: {} machine", "{}: {} machines", 3), P_("{}: {} machine", "{}: {} machines", 5),
        _("words that no catalogue holds"));
}

class PageWords : public testing::Test {
protected:
    static void SetUpTestSuite() { Words::Prepare(); }
};

TEST_F(PageWords, OfAPageAreInItsLanguageWithEveryFormOfACount) {
    // The counts 1, 3 and 5 take three different forms in Russian and two in English. A text
    // without a translation comes back as written.
    EXPECT_EQ(
        Words::In(Language::Russian, Sentences),
        "Все процессоры|{}: {} машина|{}: {} машины|{}: {} машин|words that no catalogue holds");
    EXPECT_EQ(Words::In(Language::English, Sentences),
              "All processors|{}: {} machine|{}: {} machines|{}: {} machines|words that no "
              "catalogue holds");
    EXPECT_STREQ(_("All processors"), "All processors");
}

TEST_F(PageWords, OfAPageAreItsThreadsAlone) {
    std::promise<void> rendering;
    std::promise<void> looked;
    std::string page;
    std::thread renderer([&] {
        page = Words::In(Language::Russian, [&] {
            rendering.set_value();
            // Holds the page half rendered in Russian until the main thread has looked up the same
            // words.
            looked.get_future().wait();
            return std::string(_("All processors"));
        });
    });
    rendering.get_future().wait();
    EXPECT_STREQ(_("All processors"), "All processors");
    looked.set_value();
    renderer.join();
    EXPECT_EQ(page, "Все процессоры");
}

}  // namespace
}  // namespace server
