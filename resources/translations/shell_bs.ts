<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="bs" sourcelanguage="en">
<context>
    <name>AppLanguage</name>
    <message>
        <source>System</source>
        <translation>Sistem</translation>
    </message>
</context>
<context>
    <name>tarnovel::AccessibilityPermissionButton</name>
    <message>
        <source>Accessibility support is now on for your desktop session. Applications that were already open may need a restart before %1 can read their selected text.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Request Again</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Request Permission…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The desktop did not switch accessibility support on. Turn on assistive technologies in its accessibility settings, then restart the applications you use with %1.</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>tarnovel::MenuBarContent</name>
    <message>
        <source>%1 to correct selection</source>
        <translation>%1 ispravlja označeni tekst</translation>
    </message>
    <message>
        <source>Set a shortcut in Settings to correct selection</source>
        <translation>Postavite prečicu u Postavkama da biste ispravljali označeni tekst</translation>
    </message>
    <message>
        <source>Something went wrong</source>
        <translation>Nešto nije u redu</translation>
    </message>
    <message>
        <source>Warming up the model…</source>
        <translation>Model se učitava…</translation>
    </message>
    <message>
        <source>Correcting…</source>
        <translation>Ispravljam…</translation>
    </message>
    <message>
        <source>Finish Setup…</source>
        <translation>Završi podešavanje…</translation>
    </message>
    <message>
        <source>Report Last Correction…</source>
        <translation>Prijavi posljednju ispravku…</translation>
    </message>
    <message numerus="yes">
        <source>Waiting to send: %n</source>
        <translation>
            <numerusform>Čeka na slanje: %n</numerusform>
            <numerusform>Čekaju na slanje: %n</numerusform>
            <numerusform>Čeka na slanje: %n</numerusform>
        </translation>
    </message>
    <message>
        <source>Update to %1…</source>
        <translation>Ažuriraj na %1…</translation>
    </message>
    <message>
        <source>Check for Updates…</source>
        <translation>Provjeri ažuriranja…</translation>
    </message>
    <message>
        <source>Settings…</source>
        <translation>Postavke…</translation>
    </message>
    <message>
        <source>Quit %1</source>
        <translation>Zatvori %1</translation>
    </message>
</context>
<context>
    <name>tarnovel::OnboardingView</name>
    <message>
        <source>Welcome to %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Type Bosnian without diacritics. One shortcut restores č, ć, ž, š and đ - and fixes je/ije.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Download the language model</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 uses a %2 language model to work out which words need diacritics. It downloads once, stays on this computer, and does the correcting here - nothing you type or select is ever sent anywhere.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Grant Accessibility access</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 needs Accessibility permission to read text you&apos;ve selected and replace it with the corrected version. Your text is corrected entirely on this computer, and is never sent anywhere unless you choose to report a wrong correction. The app sends anonymous crash reports so we can fix what breaks; these contain no text you have typed or corrected.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Setup finishes once the model has downloaded. You can leave this window open.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The shortcut is %1. Select text in any app, press the shortcut, and watch diacritics fall into place.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Select text in any app, press your shortcut, and watch diacritics fall into place.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Permission granted</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Permission not yet granted</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Get Started</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Skip for Now</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>tarnovel::SettingsGeneralTab</name>
    <message>
        <source>Language:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 switches to the new language when it starts again.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Restart Now</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Launch at login</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Send anonymous crash reports</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Crash reports say what broke, on which Linux distribution and which processor. They contain no text you have typed or corrected.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Privacy</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Support</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>tarnovel::SettingsModelTab</name>
    <message>
        <source>Language model</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Version:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The model runs entirely on this computer. Removing it stops correction until it has been downloaded again.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Remove and Download Again</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Remove the downloaded model?</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 will download %2 again and cannot correct anything until it finishes.</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>tarnovel::SettingsPermissionsTab</name>
    <message>
        <source>Accessibility:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 needs Accessibility permission to read the text you have selected and replace it with the corrected version.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Granted</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Not granted</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>tarnovel::SettingsShortcutRecorder</name>
    <message>
        <source>Press a key combination…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Click to record a shortcut</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>tarnovel::SettingsShortcutTab</name>
    <message>
        <source>Remove the shortcut</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Correct selection:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Click the field, press your desired key combination, then release.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Another application already uses %1. The shortcut stays as it was; choose another combination.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 cannot be used as a shortcut here. The shortcut stays as it was.</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>tarnovel::SettingsView</name>
    <message>
        <source>%1 Settings</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>General</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Shortcut</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Permissions</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Model</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>tarnovel::UpdateWindow</name>
    <message>
        <source>Software Update</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 never downloads or installs updates by itself: a new version comes from your distribution&apos;s packages or from the source tree.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Open Release Notes</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Close</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Checking for updates…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 is up to date</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Version %1 is the newest version available.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 %2 is available</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>You have version %1. The release notes say what is new and how to get it.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Couldn&apos;t check for updates</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The update server could not be reached. Check your internet connection and try again later.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The update server did not answer as expected. Try again later.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The update information could not be read. Try again later.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>This build has no usable address to check for updates.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Try again later.</source>
        <translation type="unfinished"></translation>
    </message>
</context>
</TS>
