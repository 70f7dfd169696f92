// The troubleshooting catalogue as the page uses it: a shown failure finds its entry with the values
// filled in, cut short, or wrapped around a program's reason; texts it does not know get no line.
#include <string>

#include <gtest/gtest.h>

#include "app/troubleshooting.h"

namespace kelvo::app {
namespace {

TEST(Troubleshooting, FindsTheEntryOfAShownFailure) {
    struct Case {
        std::string_view message, wantText;
    } cases[] = {
        {"required SVN folder \"Common\" must be selected", "required SVN folder %q must be selected"},
        {"Your computer could not be registered with the Kelvo network: exit status 1",
         "Your computer could not be registered with the Kelvo network: %w"},
        {"The provisioning server returned HTTP 503.", "The provisioning server returned HTTP %d."},
        {"The provisioning server returned HTTP 503: provisioning is not configured.",
         "The provisioning server returned HTTP %d: %s"},
        {"provisioning stopped unexpectedly", "provisioning stopped unexpectedly"},
        {"provisioning stopped unexpectedly: bad_alloc", "provisioning stopped unexpectedly: %s"},
        {"drive C: has not enough free space for the selected SVN folders: 1.81 MB needed, 1000 B free",
         "drive %s has not enough free space for the selected SVN folders: %s needed, %s free"},
        // userMessage cuts a long text to 217 bytes and "...": what is left still finds its entry.
        {"Tailscale must be installed and connected to the Kelvo network before TortoiseSVN can be installed or SVN "
         "content can be provisioned: Tailscale did not connect within 1m0s: Tailscale backend state is NeedsLo...",
         "Tailscale must be installed and connected to the Kelvo network before TortoiseSVN can be installed or SVN "
         "content can be provisioned: %w"},
        {"TortoiseSVN could not be installed: Windows Installer returned 1603. Restart Windows, make sure no other "
         "installer is running, then try again. MSI log: C:\\x.log",
         "TortoiseSVN could not be installed: Windows Installer returned 1603. Restart Windows, make sure no other "
         "installer is running, then try again. MSI log: %s"},
    };
    for (const auto& c : cases) {
        const TroubleshootingEntry* entry = findTroubleshooting(c.message);
        ASSERT_NE(entry, nullptr) << c.message;
        EXPECT_EQ(entry->text, c.wantText) << c.message;
        EXPECT_EQ(whatToDo(c.message), entry->whatToDo);
    }
}

// A failed svn command's sentence ends with svn's own last error line; a dropped connection tells the
// member to run again once the network is back, whatever sentence it follows.
TEST(Troubleshooting, ADroppedConnectionSaysToRunAgainWhateverTheSentence) {
    const std::string_view again =
        "Run Kelvo Vedivov again (Try Again) once the network is back: the download continues where it stopped.";
    for (std::string_view message : {
             "SVN folder \"Common\" update failed: exit status 1: svn: E000104: Error running context: Connection reset by peer",
             "Kelvo data folder checkout failed: exit status 1: svn: E730054: An existing connection was forcibly closed by "
             "the remote host.",
             "Kelvo data folder update failed: exit status 1: svn: E120108: Error running context: The server unexpectedly "
             "closed the connection.",
             "SVN command failed after cleanup: exit status 1: svn: E000111: Error running context: Connection refused",
         })
        EXPECT_EQ(whatToDo(message), again) << message;
    EXPECT_EQ(whatToDo("SVN folder \"Common\" update failed: exit status 1: svn: E200033: database is locked"),
              "Close Explorer windows showing the data folder, wait a minute, then press Try Again.");
    // The server refused the account: given no password (after the onboarding), svn had none for it; given
    // one, the members site's account is wrong.
    const std::string_view refusal = "svn: E215004: No more credentials or we tried too many times.";
    EXPECT_EQ(whatToDo("This computer holds no SVN password the server accepts for the SVN account \"ana\": SVN folder "
                       "\"Common\" update failed: exit status 1: " + std::string(refusal)),
              "Run the onboarding again (sign in and approve) so the members site hands your SVN account anew.");
    EXPECT_EQ(whatToDo("Kelvo data folder checkout failed: exit status 1: " + std::string(refusal)),
              "Sign in again and press Try Again; if it repeats, the administrator can check your SVN account.");
    // Another reason of svn's keeps the sentence's own line.
    EXPECT_EQ(whatToDo("Kelvo data folder checkout failed: exit status 1: svn: E170013: Unable to connect"),
              whatToDo("Kelvo data folder checkout failed: exit status 1"));
}

TEST(Troubleshooting, UnknownAndAlmostMatchingTextsGetNoLine) {
    for (std::string_view message : {"", "boom", "required SVN folder \"Common\" must be selected now",
                                     "Unable to initialize logging", "xUnable to initialize logging."})
        EXPECT_EQ(findTroubleshooting(message), nullptr) << message;
}

TEST(Troubleshooting, EveryEntrySaysWhatToDoInOneShortLine) {
    for (const TroubleshootingEntry& entry : troubleshootingCatalogue()) {
        EXPECT_FALSE(entry.section.empty()) << entry.text;
        EXPECT_FALSE(entry.cause.empty()) << entry.text;
        EXPECT_FALSE(entry.whatToDo.empty()) << entry.text;
        EXPECT_LE(entry.whatToDo.size(), 140u) << entry.text;
        EXPECT_EQ(entry.whatToDo.find('\n'), std::string_view::npos) << entry.text;
        EXPECT_EQ(findTroubleshooting(entry.text), &entry) << "an entry shadowed by an earlier one: " << entry.text;
    }
}

}  // namespace
}  // namespace kelvo::app
