#include "app/troubleshooting.h"

#include <fmt/format.h>

namespace kelvo::app {

namespace {

constexpr std::string_view kSectionStartup = "Start-up and sign-in";
constexpr std::string_view kSectionApproval = "Checks before the administrator prompt";
constexpr std::string_view kSectionElevation = "Administrator prompt";
constexpr std::string_view kSectionTrust = "App update security";
constexpr std::string_view kSectionTailscale = "Kelvo network (Tailscale)";
constexpr std::string_view kSectionSVN = "Version control (TortoiseSVN and the data folder)";

// Keep the more specific of two texts that could both match one message first: the first match wins.
constexpr TroubleshootingEntry kTroubleshootingTable[] = {
    // Start-up and sign-in.
    {kSectionStartup, "Something went wrong.", "A failure without its own text.",
     "Press Try Again; if it repeats, send the diagnostic log to the person assisting you."},
    {kSectionStartup, "Unable to initialize logging.",
     "The diagnostic log under %LocalAppData%\\OrvaleKelvoConnect could not be created or written.",
     "Make sure your user folder has free space and is not read-only, then start Kelvo Vedivov again."},
    {kSectionStartup, "This Kelvo Vedivov executable is not publication-ready.",
     "This copy was built without the team's sign-in and network settings.",
     "Download Kelvo Vedivov again from the members site; this copy cannot be used."},
    {kSectionStartup, "application is not ready", "The window was used before start-up had finished.",
     "Wait a moment and press the button again."},
    {kSectionStartup, "Unable to start browser authentication.",
     "The local sign-in listener could not start, often because security software blocks loopback ports.",
     "Close other Kelvo Vedivov windows and press Try Again; if it repeats, allow Kelvo Vedivov in your security software."},
    {kSectionStartup, "local authentication listener failed: %w", "The local sign-in listener stopped while waiting for the browser.",
     "Press Try Again and finish the sign-in in the browser."},
    {kSectionStartup, "Unable to open your default browser.", "Windows has no default browser, or it failed to start.",
     "Choose a default browser in Windows Settings > Apps > Default apps, then press Try Again."},
    {kSectionStartup, "Authentication timed out. Please try again.", "The sign-in in the browser was not finished within 10 minutes.",
     "Press Try Again and complete the sign-in in the browser within 10 minutes."},
    {kSectionStartup, "Orvale Kelvo Vedivov could not reach the provisioning server: %w",
     "No connection to the members site: the computer is offline, or a proxy or firewall blocks it.",
     "Check your internet connection, then press Try Again."},
    {kSectionStartup, "The provisioning server returned HTTP %d: %s", "The members site refused or could not complete the sign-in.",
     "Press Try Again; if it repeats, give the person assisting you this text and the Endpoint line."},
    {kSectionStartup, "The provisioning server returned HTTP %d.", "The members site refused or could not complete the sign-in.",
     "Press Try Again; if it repeats, give the person assisting you this text and the Endpoint line."},
    {kSectionStartup, "The provisioning server response could not be read: %w", "The connection broke while the reply arrived.",
     "Press Try Again."},
    {kSectionStartup, "The provisioning server returned malformed data: %w",
     "The members site sent a reply this version does not understand.",
     "Download the current Kelvo Vedivov from the members site and sign in again."},
    {kSectionStartup, "The members site sent connection details this app cannot use.",
     "The members site named an SVN repository whose address is not http or https.",
     "Tell the person assisting you: the team's members site needs its SVN repository address corrected."},
    {kSectionStartup, "The provisioning server response was missing required credentials.",
     "Your member account has no SVN account or Kelvo network key yet.",
     "Ask the team administrator to complete your member account, then sign in again."},
    {kSectionStartup, "Orvale Kelvo Vedivov could not load the SVN folder list: %w",
     "The members site did not give the list of SVN folders.",
     "Nothing to do: the complete SVN repository is checked out instead."},
    {kSectionStartup, "SVN folders information URL is not configured", "This copy has no address for the SVN folder list.",
     "Nothing to do: the complete SVN repository is checked out instead."},

    // Checks made when the member approves, before any change.
    {kSectionApproval, "missing provisioning data: Headscale login key",
     "The members site gave no Kelvo network key for this computer.",
     "Sign in again; if it repeats, ask the team administrator to issue a network key for your account."},
    {kSectionApproval, "missing provisioning data: SVN credentials", "The members site gave no SVN account for you.",
     "Sign in again, or turn Version Control off in Advanced Options; the administrator can set up your SVN account."},
    {kSectionApproval, "SVN repository URL is not configured.", "Neither the settings nor the members site name the SVN repository.",
     "The person assisting you can enter the SVN repository URL in the administrator panel (Ctrl+Alt+0)."},
    {kSectionApproval, "required SVN folder %q must be selected", "A folder the team requires on every computer was unticked.",
     "Tick the named folder in the SVN folder list and press the button again."},
    {kSectionApproval, "SVN folder %q is no longer available", "The folder list changed since you signed in.",
     "Sign in again to load the current folder list."},
    {kSectionApproval, "at least one SVN folder must be selected", "Every folder of the list was unticked.",
     "Tick at least one folder, or turn Version Control off in Advanced Options."},
    {kSectionApproval, "Kelvo data folder %q must be a full path on a local drive, such as C:\\Kelvorn",
     "The data folder is relative, a network share or otherwise not a full local path.",
     "Type a full path such as C:\\Kelvorn, or pick a folder with Browse."},
    {kSectionApproval, "Kelvo data folder %q is on drive %s, which this computer does not have",
     "The drive letter of the data folder does not exist on this computer.",
     "Choose a folder on a drive this computer has, such as C:\\Kelvorn."},
    {kSectionApproval, "Kelvo data folder %q is on %s; choose a folder on a fixed local drive",
     "The data folder is on a USB stick, network drive or similar, which may not be there next time.",
     "Choose a folder on the computer's own disk, such as C:\\Kelvorn."},
    {kSectionApproval, "Kelvo data folder %q is inside the system folder %q; choose another folder",
     "The data folder lies inside the Windows or a program folder.", "Choose a folder of your own, such as C:\\Kelvorn."},
    {kSectionApproval, "Kelvo data folder %q is a file, not a folder", "A file already has the data folder's name.",
     "Choose another folder, or rename or move that file."},
    {kSectionApproval, "Kelvo data folder %q lies under %q, which is a file", "A file stands where a parent folder should be.",
     "Choose another folder, or rename or move that file."},
    {kSectionApproval, "drive %s has not enough free space for the selected SVN folders: %s needed, %s free",
     "The selected folders' estimated size does not fit on the data folder's drive.",
     "Free space on that drive, untick folders you do not need, or choose a data folder on another drive."},
    {kSectionApproval, "free space of the Kelvo data folder's drive could not be read: %w", "Windows did not report the drive's free space.",
     "Choose another data folder, or ask the person assisting you to check the drive."},

    // The administrator prompt and the hand-off to the elevated copy.
    {kSectionElevation, "Administrator permission was not granted.", "The Windows administrator prompt was declined or closed.",
     "Press the button again and choose Yes; without administrator rights, ask an administrator to approve it."},
    {kSectionElevation, "Unable to prepare administrator handoff.", "The sign-in data could not be packed for the elevated copy.",
     "Sign in again and approve again; if it repeats, send the diagnostic log to the person assisting you."},
    {kSectionElevation, "Unable to protect administrator handoff.", "The sign-in data could not be encrypted or written to your temporary folder.",
     "Make sure your temporary folder has free space, then sign in and approve again."},
    {kSectionElevation, "Unable to resume the administrator handoff.",
     "The prompt was approved with another Windows account, which cannot read your sign-in data.",
     "Sign in again and approve the prompt from your own account; an administrator may type their password there."},
    {kSectionElevation, "Unable to read the administrator handoff.", "The hand-off file was damaged.", "Sign in again and approve again."},

    // Trust of the team's code-signing certificate.
    {kSectionTrust, "Unable to configure trust for future Kelvo Vedivov updates.",
     "The certificate built into this copy is missing or not valid.",
     "Download Kelvo Vedivov again from the members site."},
    {kSectionTrust, "Unable to trust future Kelvo Vedivov updates.",
     "Windows refused to add the team's certificate to its certificate stores.",
     "Approve the administrator prompt and try again; security software may block certificate changes."},
    {kSectionTrust, "Windows did not retain the code-signing certificate in every required store",
     "A policy or security software removed the certificate right after it was added.",
     "Ask the person assisting you to check the computer's certificate policy."},
    {kSectionTrust, "provisioning stopped unexpectedly: %s", "An internal fault stopped the setup.",
     "Press Try Again; send the diagnostic log to the person assisting you."},
    {kSectionTrust, "provisioning stopped unexpectedly", "An internal fault stopped the setup.",
     "Press Try Again; send the diagnostic log to the person assisting you."},

    // The Kelvo network.
    {kSectionTailscale, "Tailscale package source returned HTTP %d", "The Tailscale download site refused the request.",
     "Check your internet connection and try again later."},
    {kSectionTailscale, "Tailscale installer download returned HTTP %d", "The Tailscale installer could not be downloaded.",
     "Check your internet connection and try again later."},
    {kSectionTailscale, "Tailscale checksum download returned HTTP %d", "The installer's checksum could not be downloaded.",
     "Check your internet connection and try again later."},
    {kSectionTailscale, "Tailscale checksum response was empty", "The download site sent no checksum.", "Try again later."},
    {kSectionTailscale, "Tailscale installer checksum did not match",
     "The downloaded installer differs from the published one (a broken download or a proxy changing files).",
     "Try again; on a network that rewrites downloads, use another network."},
    {kSectionTailscale, "Tailscale installer type %q is not supported", "The download site offers an installer this version cannot run.",
     "Download the current Kelvo Vedivov from the members site."},
    {kSectionTailscale, "The downloaded %s installer was not run because it is signed by %s, not by %s.",
     "The downloaded installer is not signed by its publisher.",
     "Do not install it by hand; try again on another network and tell the person assisting you."},
    {kSectionTailscale, "The downloaded %s installer was not run because its publisher signature could not be verified: %w",
     "Windows could not check the installer's signature.",
     "Try again; if it repeats, tell the person assisting you (the log names the reason)."},
    {kSectionTailscale,
     "Tailscale could not be installed: another installation is in progress on this computer (Windows Installer "
     "returned 1618). Let it finish or restart Windows, then try again.",
     "Windows Installer was busy with another program's installation for the whole time setup waited.",
     "Wait until the other installation (or Windows Update) has finished, or restart Windows, then press Try Again."},
    {kSectionTailscale, "Tailscale could not be installed: %w", "The Tailscale installer failed; its own reason is in the diagnostic log.",
     "Restart Windows, make sure no other installation is running, then try again."},
    {kSectionTailscale, "Tailscale is not installed", "Tailscale is not on this computer.",
     "Turn VPN on in Advanced Options so that setup installs it."},
    {kSectionTailscale, "Tailscale was installed, but its service could not be started: %w",
     "The Tailscale Windows service did not start.", "Restart Windows, then press Try Again."},
    {kSectionTailscale, "Tailscale was installed, but its service did not become ready.",
     "The Tailscale Windows service started but did not answer in time.", "Restart Windows, then press Try Again."},
    {kSectionTailscale, "Tailscale service did not reach state %s before timeout", "The Tailscale Windows service did not start or stop in time.",
     "Restart Windows, then press Try Again."},
    {kSectionTailscale, "Your computer could not be registered with the Kelvo network: the control server refused it: %s",
     "The Kelvo control server refused the registration and said why.",
     "Sign in again for a fresh key; if the reason repeats, give it to the person assisting you."},
    {kSectionTailscale,
     "Your computer could not be registered with the Kelvo network: the control server did not accept it within %s "
     "and gave no reason (the registration key may have expired or been used already, or the control server cannot "
     "be reached)",
     "Tailscale waited for the control server, which did not accept the key and gave no reason: the key had expired "
     "or was spent, or the server was out of reach.",
     "Sign in again for a fresh key and press Try Again; if it repeats, check your network and tell the person "
     "assisting you."},
    {kSectionTailscale,
     "Your computer could not be registered with the Kelvo network: Tailscale on this computer is registered by the "
     "Windows account %s in unattended mode and answers no other account",
     "Tailscale keeps running for the Windows account that registered it and refuses every other account.",
     "Sign in to Windows as that account and log Tailscale out (or ask its owner to), then press Try Again."},
    {kSectionTailscale, "Tailscale on this computer is registered by the Windows account %s in unattended mode and answers no other account",
     "Tailscale keeps running for the Windows account that registered it and refuses every other account.",
     "Sign in to Windows as that account and log Tailscale out (or ask its owner to), then run setup again from "
     "your own account."},
    {kSectionTailscale, "Your computer could not be registered with the Kelvo network: the Tailscale service did not answer within %s",
     "The Tailscale Windows service was running but never started answering.", "Restart Windows, then press Try Again."},
    {kSectionTailscale, "Your computer could not be registered with the Kelvo network: %w",
     "The Kelvo control server refused the registration (the log holds the reason Tailscale gave).",
     "Sign in again for a fresh key; if it repeats, give the person assisting you the diagnostic log or support bundle."},
    {kSectionTailscale, "Tailscale did not connect within %s: %w", "The computer registered but could not reach the Kelvo network.",
     "Check that your network allows Tailscale, then press Try Again."},
    {kSectionTailscale, "Tailscale backend state is %s", "Tailscale is not logged in to the Kelvo network.",
     "Press Try Again so that setup registers the computer again."},
    {kSectionTailscale, "Tailscale is not online yet", "Tailscale is logged in but has no connection yet.",
     "Check your network connection, then press Try Again."},
    {kSectionTailscale, "Tailscale did not receive a Kelvo overlay address", "The Kelvo control server gave the computer no network address.",
     "Tell the person assisting you: the network's address range may be full."},
    {kSectionTailscale, "Tailscale is not ready", "The Tailscale service of this program could not be created.",
     "Restart Kelvo Vedivov and try again."},
    {kSectionTailscale, "Tailscale is not ready; SVN setup cannot continue", "The Tailscale service of this program could not be created.",
     "Restart Kelvo Vedivov and try again."},
    {kSectionTailscale, "Tailscale configuration could not be checked: %w", "Tailscale's settings could not be read.",
     "Press Try Again; if it repeats, turn VPN on in Advanced Options."},
    {kSectionTailscale, "Tailscale must have the Kelvo configuration before TortoiseSVN setup can continue",
     "VPN was turned off in Advanced Options, but Tailscale is not set up for Kelvo.",
     "Turn VPN on in Advanced Options and press the button again."},
    {kSectionTailscale,
     "Tailscale must be installed and connected to the Kelvo network before TortoiseSVN can be installed or SVN content "
     "can be provisioned: %w",
     "The SVN server is reachable only through the Kelvo network, which is not connected.",
     "Turn VPN on in Advanced Options, or connect Tailscale, then press Try Again."},
    {kSectionTailscale, "the SVN server %s did not become reachable through Tailscale within %s: %w",
     "The Kelvo network is up but the SVN server did not answer.",
     "Press Try Again later; if it repeats, tell the person assisting you that the SVN server is down."},

    // Version control.
    // Ahead of svn's reasons below: this sentence ends with one of them.
    {kSectionSVN, "This computer holds no SVN password the server accepts for the SVN account %q: %w",
     "Kelvo Vedivov keeps your SVN password only while it onboards the computer; svn then uses the one it saved, which "
     "is missing or out of date.",
     "Run the onboarding again (sign in and approve) so the members site hands your SVN account anew."},
    // svn's own last error line follows the sentence of a failed svn command; these reasons say more
    // than the sentence.
    {kSectionSVN, "%s: svn: E000104: %s", "The connection to the SVN server dropped while svn was downloading.",
     "Run Kelvo Vedivov again (Try Again) once the network is back: the download continues where it stopped."},
    {kSectionSVN, "%s: svn: E730054: %s", "The connection to the SVN server dropped while svn was downloading.",
     "Run Kelvo Vedivov again (Try Again) once the network is back: the download continues where it stopped."},
    {kSectionSVN, "%s: svn: E120108: %s", "The connection to the SVN server dropped while svn was downloading.",
     "Run Kelvo Vedivov again (Try Again) once the network is back: the download continues where it stopped."},
    {kSectionSVN, "%s: svn: E000110: %s", "The connection to the SVN server dropped while svn was downloading.",
     "Run Kelvo Vedivov again (Try Again) once the network is back: the download continues where it stopped."},
    {kSectionSVN, "%s: svn: E730060: %s", "The connection to the SVN server dropped while svn was downloading.",
     "Run Kelvo Vedivov again (Try Again) once the network is back: the download continues where it stopped."},
    {kSectionSVN, "%s: svn: E000111: %s", "The connection to the SVN server dropped while svn was downloading.",
     "Run Kelvo Vedivov again (Try Again) once the network is back: the download continues where it stopped."},
    {kSectionSVN, "%s: svn: E730061: %s", "The connection to the SVN server dropped while svn was downloading.",
     "Run Kelvo Vedivov again (Try Again) once the network is back: the download continues where it stopped."},
    {kSectionSVN, "%s: svn: E175012: %s", "The connection to the SVN server dropped while svn was downloading.",
     "Run Kelvo Vedivov again (Try Again) once the network is back: the download continues where it stopped."},
    {kSectionSVN, "%s: svn: E215004: %s", "The SVN server did not accept the SVN account the members site gave for you.",
     "Sign in again and press Try Again; if it repeats, the administrator can check your SVN account."},
    {kSectionSVN, "%s: svn: E200033: %s",
     "Another program (often TortoiseSVN's status cache, while the data folder is open in Explorer) held the working copy.",
     "Close Explorer windows showing the data folder, wait a minute, then press Try Again."},
    {kSectionSVN, "TortoiseSVN is not ready; SVN setup cannot continue", "The TortoiseSVN service of this program could not be created.",
     "Restart Kelvo Vedivov and try again."},
    {kSectionSVN, "TortoiseSVN download source returned HTTP %d", "The TortoiseSVN download site refused the request.",
     "Check your internet connection and try again later."},
    {kSectionSVN, "TortoiseSVN installer download returned HTTP %d", "The TortoiseSVN installer could not be downloaded.",
     "Check your internet connection and try again later."},
    {kSectionSVN,
     "TortoiseSVN could not be installed: %s is installed on this computer, and the 64-bit TortoiseSVN installs only "
     "once every 32-bit TortoiseSVN has been removed (Windows Installer returned 1603). Uninstall %s in Windows "
     "Settings > Apps > Installed apps, then try again. MSI log: %s",
     "A 32-bit TortoiseSVN is installed; TortoiseSVN's 64-bit package refuses to install beside it.",
     "Uninstall the 32-bit TortoiseSVN in Windows Settings > Apps > Installed apps (your working copies stay), then "
     "press Try Again."},
    {kSectionSVN,
     "TortoiseSVN %s is installed, newer than the team's TortoiseSVN %s, and its command-line tools could not be added "
     "(Windows Installer returned %d). In Windows Settings > Apps > Installed apps, choose TortoiseSVN > Modify and "
     "add the \"command line client tools\", then try again. MSI log: %s",
     "Your TortoiseSVN is newer than the team's and is kept, but Windows Installer could not add its command-line "
     "tools.",
     "Add the \"command line client tools\" with TortoiseSVN > Modify in Windows Settings > Apps, then press Try "
     "Again."},
    {kSectionSVN,
     "TortoiseSVN could not be installed: Windows Installer returned 1603. Restart Windows, make sure no other installer "
     "is running, then try again. MSI log: %s",
     "Windows Installer failed, often because another installation was running.",
     "Restart Windows, make sure no other installer is running, then press Try Again."},
    {kSectionSVN,
     "TortoiseSVN could not be installed: another installation is in progress on this computer (Windows Installer "
     "returned 1618). Let it finish or restart Windows, then try again. MSI log: %s",
     "Windows Installer was busy with another program's installation for the whole time setup waited.",
     "Wait until the other installation (or Windows Update) has finished, or restart Windows, then press Try Again."},
    {kSectionSVN, "TortoiseSVN could not be installed: Windows Installer returned %d. MSI log: %s: %w",
     "Windows Installer refused the TortoiseSVN package; the MSI log and the diagnostic log say why.",
     "Restart Windows and press Try Again; if it repeats, send the MSI log to the person assisting you."},
    {kSectionSVN, "TortoiseSVN could not be installed. MSI log: %s: %w", "Windows Installer could not be run.",
     "Restart Windows and press Try Again; if it repeats, send the MSI log to the person assisting you."},
    {kSectionSVN, "TortoiseSVN did not become ready within %s: %s", "TortoiseSVN was installed but its command-line tools did not appear.",
     "Restart Windows, then press Try Again."},
    {kSectionSVN, "SVN credentials were missing",
     "No SVN account is known in this window: the members site gave none, or nobody has signed in since it opened.",
     "Sign in again; the administrator can set up your SVN account."},
    {kSectionSVN, "SVN data folder is not configured", "No data folder was given.", "Enter a data folder such as C:\\Kelvorn."},
    {kSectionSVN, "SVN repository URL is not configured", "Neither the settings nor the members site name the SVN repository.",
     "The person assisting you can enter the SVN repository URL in the administrator panel (Ctrl+Alt+0)."},
    {kSectionSVN, "SVN repository URL is not valid", "The SVN repository URL in the settings cannot be used.",
     "The person assisting you can correct it in the administrator panel (Ctrl+Alt+0)."},
    {kSectionSVN, "SVN repository URL must use http or https",
     "The SVN repository URL names another kind of address, which could start programs on this computer.",
     "The person assisting you can correct it in the administrator panel (Ctrl+Alt+0)."},
    {kSectionSVN, "Kelvo data folder cannot be used: %w",
     "The data folder was made by another account of this computer, or is a link to somewhere else.",
     "Choose another data folder, or have an administrator remove the existing one, then press Try Again."},
    {kSectionSVN, "SVN repository URL scheme %q is not supported", "The SVN repository URL does not start with http:// or https://.",
     "The person assisting you can correct it in the administrator panel (Ctrl+Alt+0)."},
    {kSectionSVN, "SVN folder %q is not in the published folder list", "The folder list changed since you signed in.",
     "Sign in again to load the current folder list."},
    {kSectionSVN, "SVN folder %q returned an unsafe path %q", "The repository holds a path that would leave the data folder.",
     "Tell the person assisting you; the repository needs fixing."},
    {kSectionSVN, "Kelvo data folder path exists but is not a folder", "A file already has the data folder's name.",
     "Choose another folder, or rename or move that file."},
    {kSectionSVN, "Kelvo data folder is not empty and is not an SVN working copy",
     "The data folder already holds other files, which setup will not overwrite.",
     "Choose an empty or new folder, or move the files elsewhere."},
    {kSectionSVN, "Kelvo data folder checkout failed: %w", "svn could not check out the folders; the log holds svn's own reason.",
     "Press Try Again; if it repeats, send the diagnostic log or support bundle to the person assisting you."},
    {kSectionSVN, "Kelvo data folder update failed: %w", "svn could not update the working copy; the log holds svn's own reason.",
     "Press Try Again; if it repeats, send the diagnostic log or support bundle to the person assisting you."},
    {kSectionSVN, "SVN folder %q cannot be handed to svn: its name has characters that this computer's code page (%d) cannot hold",
     "svn reads its command line in Windows' code page for programs, which cannot write this folder's name, and the drive "
     "keeps no short name for it. Windows' \"Beta: Use Unicode UTF-8 for worldwide language support\" setting (Language & "
     "region > Administrative language settings) lifts this.",
     "Ask the person assisting you to rename the folder with plain letters, or turn on that Windows setting and restart."},
    {kSectionSVN, "SVN folder %q update failed: %w", "svn could not update that folder; the log holds svn's own reason.",
     "Press Try Again; if it repeats, send the diagnostic log or support bundle to the person assisting you."},
    {kSectionSVN, "SVN working copy was locked and cleanup failed: %w", "An interrupted earlier run left the working copy locked.",
     "Close programs using the data folder (Explorer windows, editors), then press Try Again."},
    {kSectionSVN, "SVN command failed after cleanup: %w", "svn failed again after cleaning up the working copy.",
     "Close programs using the data folder, then press Try Again; if it repeats, send the diagnostic log."},
    {kSectionSVN, "SVN folder %q verification failed after a retry; %d items are still missing (%s)",
     "Files did not arrive, often because security software removed them.",
     "Check your security software's quarantine, then press Try Again."},
    {kSectionSVN, "Kelvo data folder could not be verified after synchronisation: %v",
     "The folders were checked out but the working copy could not be read back.",
     "Press Try Again; if it repeats, send the diagnostic log to the person assisting you."},
};

// Whether message matches pattern from here on: a verb matches any text (backtracking on its end);
// a message cut short ("...") matches once it has been used up.
bool matchesFailureText(std::string_view pattern, std::string_view message, bool cut) {
    while (!pattern.empty()) {
        if (pattern.size() >= 2 && pattern[0] == '%' && std::string_view("qsdvw").find(pattern[1]) != std::string_view::npos) {
            std::string_view rest = pattern.substr(2);
            for (size_t taken = 0; taken <= message.size(); ++taken)
                if (matchesFailureText(rest, message.substr(taken), cut)) return true;
            return false;
        }
        if (message.empty()) return cut;
        if (pattern[0] != message[0]) return false;
        pattern.remove_prefix(1);
        message.remove_prefix(1);
    }
    return message.empty();
}

}  // namespace

std::span<const TroubleshootingEntry> troubleshootingCatalogue() { return kTroubleshootingTable; }

const TroubleshootingEntry* findTroubleshooting(std::string_view message) {
    bool cut = message.ends_with("...");
    std::string_view compared = cut ? message.substr(0, message.size() - 3) : message;
    for (const TroubleshootingEntry& entry : kTroubleshootingTable)
        if (matchesFailureText(entry.text, compared, cut)) return &entry;
    return nullptr;
}

std::string_view whatToDo(std::string_view message) {
    if (message.empty()) return {};
    const TroubleshootingEntry* entry = findTroubleshooting(message);
    return entry ? entry->whatToDo : std::string_view();
}

std::string troubleshootingMarkdown() {
    std::string out =
        "# Troubleshooting onboarding failures\n\n"
        "Every failure text Kelvo Vedivov can show the member, with its likely cause and what the member or the "
        "person assisting them can do. The window shows the last column as its \"What you can do\" line.\n\n"
        "In the texts, `%q` stands for a quoted value, `%s`, `%d` and `%v` for a value, and `%w` for the reason "
        "that follows (the program's own reason is in the diagnostic log and the support bundle).\n\n"
        "This file is written from the table in `src/app/troubleshooting.cpp`; after changing the table run\n"
        "`KELVO_UPDATE_DOCS=1 ctest --preset linux -R TroubleshootingCatalogue` to write it again.\n";
    std::string_view section;
    for (const TroubleshootingEntry& entry : kTroubleshootingTable) {
        if (entry.section != section) {
            section = entry.section;
            out += fmt::format("\n## {}\n\n| Failure text | Likely cause | What you can do |\n|---|---|---|\n", section);
        }
        auto cell = [](std::string_view text) {
            std::string escaped;
            for (char ch : text) escaped += ch == '|' ? std::string("\\|") : std::string(1, ch);
            return escaped;
        };
        out += fmt::format("| `{}` | {} | {} |\n", cell(entry.text), cell(entry.cause), cell(entry.whatToDo));
    }
    return out;
}

}  // namespace kelvo::app
