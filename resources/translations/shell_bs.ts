<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="bs" sourcelanguage="en">
<context>
    <name>AppLanguage</name>
    <message>
        <source>System</source>
        <translation>Jezik sistema</translation>
    </message>
</context>
<context>
    <name>tarnovel::AccessibilityPermissionButton</name>
    <message>
        <source>Accessibility support is now on for your desktop session. Applications that were already open may need a restart before %1 can read their selected text.</source>
        <translation>Podrška za pristupačnost sada je uključena za vašu sesiju radnog okruženja. Aplikacije koje su već bile otvorene možda treba ponovo pokrenuti prije nego što %1 bude mogao čitati tekst koji u njima označite.</translation>
    </message>
    <message>
        <source>Request Again</source>
        <translation>Zatraži ponovo</translation>
    </message>
    <message>
        <source>Request Permission…</source>
        <translation>Zatraži dozvolu…</translation>
    </message>
    <message>
        <source>The desktop did not switch accessibility support on. Turn on assistive technologies in its accessibility settings, then restart the applications you use with %1.</source>
        <translation>Radno okruženje nije uključilo podršku za pristupačnost. Uključite pomoćne tehnologije u njegovim postavkama pristupačnosti, a zatim ponovo pokrenite aplikacije u kojima koristite %1.</translation>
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
        <translation>Ispravljanje…</translation>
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
        <translation>Ažuriraj na verziju %1…</translation>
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
        <translation>Izađi iz programa %1</translation>
    </message>
</context>
<context>
    <name>tarnovel::OnboardingView</name>
    <message>
        <source>Welcome to %1</source>
        <translation>Dobro došli u %1</translation>
    </message>
    <message>
        <source>Type Bosnian without diacritics. One shortcut restores č, ć, ž, š and đ - and fixes je/ije.</source>
        <translation>Pišite bosanski bez dijakritičkih znakova. Jedna prečica vraća č, ć, ž, š i đ - i ispravlja je/ije.</translation>
    </message>
    <message>
        <source>Download the language model</source>
        <translation>Preuzmite jezički model</translation>
    </message>
    <message>
        <source>Grant Accessibility access</source>
        <translation>Uključite podršku za pristupačnost</translation>
    </message>
    <message>
        <source>%1 needs Accessibility permission to read text you&apos;ve selected and replace it with the corrected version. Your text is corrected entirely on this computer, and is never sent anywhere unless you choose to report a wrong correction. The app sends anonymous crash reports so we can fix what breaks; these contain no text you have typed or corrected.</source>
        <translation>Programu %1 potrebna je dozvola za pristupačnost da bi mogao pročitati tekst koji ste označili i zamijeniti ga ispravljenim tekstom. Vaš tekst se ispravlja u potpunosti na ovom računaru i nikada se nikuda ne šalje, osim ako sami ne odlučite prijaviti pogrešnu ispravku. Aplikacija šalje anonimne izvještaje o rušenju programa kako bismo mogli popraviti ono što ne radi; oni ne sadrže nikakav tekst koji ste upisali ili ispravili.</translation>
    </message>
    <message>
        <source>Setup finishes once the model has downloaded. You can leave this window open.</source>
        <translation>Podešavanje se završava kada se model preuzme. Ovaj prozor možete ostaviti otvorenim.</translation>
    </message>
    <message>
        <source>The shortcut is %1. Select text in any app, press the shortcut, and watch diacritics fall into place.</source>
        <translation>Prečica je %1. Označite tekst u bilo kojoj aplikaciji, pritisnite prečicu i gledajte kako dijakritički znakovi dolaze na svoje mjesto.</translation>
    </message>
    <message>
        <source>Select text in any app, press your shortcut, and watch diacritics fall into place.</source>
        <translation>Označite tekst u bilo kojoj aplikaciji, pritisnite svoju prečicu i gledajte kako dijakritički znakovi dolaze na svoje mjesto.</translation>
    </message>
    <message>
        <source>Permission granted</source>
        <translation>Dozvola je odobrena</translation>
    </message>
    <message>
        <source>Permission not yet granted</source>
        <translation>Dozvola još nije odobrena</translation>
    </message>
    <message>
        <source>Get Started</source>
        <translation>Započni</translation>
    </message>
    <message>
        <source>Skip for Now</source>
        <translation>Preskoči zasad</translation>
    </message>
    <message>
        <source>Correcting on this computer</source>
        <translation>Ispravljanje na ovom računaru</translation>
    </message>
    <message>
        <source>%1 uses an %2 language model to work out which words need diacritics. It downloads once, stays on this computer, and does the correcting here - nothing you type or select is ever sent anywhere.</source>
        <translation>%1 koristi jezički model od %2 da odredi kojim riječima trebaju dijakritički znakovi. Preuzima se jednom, ostaje na ovom računaru i sve ispravlja ovdje - ništa što upišete ili označite nikada se nikuda ne šalje.</translation>
    </message>
    <message>
        <source>%1 works out which words need diacritics with its dictionary and context model, and does the correcting here - nothing you type or select is ever sent anywhere.</source>
        <translation>%1 pomoću svog rječnika i modela konteksta određuje kojim riječima trebaju dijakritički znakovi i sve ispravlja ovdje - ništa što upišete ili označite nikada se nikuda ne šalje.</translation>
    </message>
    <message>
        <source>%1 needs Accessibility permission to read text you&apos;ve selected and replace it with the corrected version. Your text is corrected entirely on this computer, and is never sent anywhere unless you choose to report a wrong correction.</source>
        <translation>Programu %1 potrebna je dozvola za pristupačnost da bi mogao pročitati tekst koji ste označili i zamijeniti ga ispravljenim tekstom. Vaš tekst se ispravlja u potpunosti na ovom računaru i nikada se nikuda ne šalje, osim ako sami ne odlučite prijaviti pogrešnu ispravku.</translation>
    </message>
</context>
<context>
    <name>tarnovel::SettingsGeneralTab</name>
    <message>
        <source>Language:</source>
        <translation>Jezik:</translation>
    </message>
    <message>
        <source>%1 switches to the new language when it starts again.</source>
        <translation>%1 prelazi na novi jezik pri sljedećem pokretanju.</translation>
    </message>
    <message>
        <source>Restart Now</source>
        <translation>Ponovo pokreni sada</translation>
    </message>
    <message>
        <source>Launch at login</source>
        <translation>Pokreni pri prijavi</translation>
    </message>
    <message>
        <source>Send anonymous crash reports</source>
        <translation>Šalji anonimne izvještaje o rušenju programa</translation>
    </message>
    <message>
        <source>Privacy</source>
        <translation>Privatnost</translation>
    </message>
    <message>
        <source>Support</source>
        <translation>Podrška</translation>
    </message>
    <message>
        <source>Crash reports say what broke, on which Linux kernel version and which processor architecture. They contain no text you have typed or corrected.</source>
        <translation>Izvještaji o rušenju programa navode šta se pokvarilo, na kojoj verziji Linux kernela i na kojoj arhitekturi procesora. Ne sadrže nikakav tekst koji ste upisali ili ispravili.</translation>
    </message>
</context>
<context>
    <name>tarnovel::SettingsModelTab</name>
    <message>
        <source>Language model</source>
        <translation>Jezički model</translation>
    </message>
    <message>
        <source>Version:</source>
        <translation>Verzija:</translation>
    </message>
    <message>
        <source>The model runs entirely on this computer. Removing it stops correction until it has been downloaded again.</source>
        <translation>Model radi u potpunosti na ovom računaru. Ako ga uklonite, ispravljanje prestaje dok se ponovo ne preuzme.</translation>
    </message>
    <message>
        <source>Remove and Download Again</source>
        <translation>Ukloni i ponovo preuzmi</translation>
    </message>
    <message>
        <source>Remove the downloaded model?</source>
        <translation>Ukloniti preuzeti model?</translation>
    </message>
    <message>
        <source>%1 will download %2 again and cannot correct anything until it finishes.</source>
        <translation>%1 će ponovo preuzeti %2 i ne može ništa ispravljati dok se preuzimanje ne završi.</translation>
    </message>
</context>
<context>
    <name>tarnovel::SettingsPermissionsTab</name>
    <message>
        <source>Accessibility:</source>
        <translation>Pristupačnost:</translation>
    </message>
    <message>
        <source>%1 needs Accessibility permission to read the text you have selected and replace it with the corrected version.</source>
        <translation>Programu %1 potrebna je dozvola za pristupačnost da bi mogao pročitati tekst koji ste označili i zamijeniti ga ispravljenim tekstom.</translation>
    </message>
    <message>
        <source>Granted</source>
        <translation>Odobreno</translation>
    </message>
    <message>
        <source>Not granted</source>
        <translation>Nije odobreno</translation>
    </message>
</context>
<context>
    <name>tarnovel::SettingsShortcutRecorder</name>
    <message>
        <source>Press a key combination…</source>
        <translation>Pritisnite kombinaciju tastera…</translation>
    </message>
    <message>
        <source>Click to record a shortcut</source>
        <translation>Kliknite da biste snimili prečicu</translation>
    </message>
</context>
<context>
    <name>tarnovel::SettingsShortcutTab</name>
    <message>
        <source>Remove the shortcut</source>
        <translation>Ukloni prečicu</translation>
    </message>
    <message>
        <source>Correct selection:</source>
        <translation>Ispravi označeno:</translation>
    </message>
    <message>
        <source>Click the field, press your desired key combination, then release.</source>
        <translation>Kliknite na polje, pritisnite željenu kombinaciju tastera, a zatim je pustite.</translation>
    </message>
    <message>
        <source>Another application already uses %1. The shortcut stays as it was; choose another combination.</source>
        <translation>Druga aplikacija već koristi %1. Prečica ostaje kakva je bila; odaberite drugu kombinaciju.</translation>
    </message>
    <message>
        <source>%1 cannot be used as a shortcut here. The shortcut stays as it was.</source>
        <translation>%1 se ovdje ne može koristiti kao prečica. Prečica ostaje kakva je bila.</translation>
    </message>
</context>
<context>
    <name>tarnovel::SettingsView</name>
    <message>
        <source>%1 Settings</source>
        <translation>%1 – postavke</translation>
    </message>
    <message>
        <source>General</source>
        <translation>Općenito</translation>
    </message>
    <message>
        <source>Shortcut</source>
        <translation>Prečica</translation>
    </message>
    <message>
        <source>Permissions</source>
        <translation>Dozvole</translation>
    </message>
    <message>
        <source>Model</source>
        <translation>Model</translation>
    </message>
</context>
<context>
    <name>tarnovel::UpdateWindow</name>
    <message>
        <source>Software Update</source>
        <translation>Ažuriranje programa</translation>
    </message>
    <message>
        <source>%1 never downloads or installs updates by itself: a new version comes from your distribution&apos;s packages or from the source tree.</source>
        <translation>%1 nikada sam ne preuzima niti instalira ažuriranja: nova verzija dolazi iz paketa vaše distribucije ili iz izvornog koda.</translation>
    </message>
    <message>
        <source>Open Release Notes</source>
        <translation>Otvori bilješke o izdanju</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>Zatvori</translation>
    </message>
    <message>
        <source>Checking for updates…</source>
        <translation>Provjera ažuriranja…</translation>
    </message>
    <message>
        <source>%1 is up to date</source>
        <translation>%1 je ažuran</translation>
    </message>
    <message>
        <source>Version %1 is the newest version available.</source>
        <translation>Verzija %1 je najnovija dostupna verzija.</translation>
    </message>
    <message>
        <source>%1 %2 is available</source>
        <translation>%1 %2 je dostupan</translation>
    </message>
    <message>
        <source>You have version %1. The release notes say what is new and how to get it.</source>
        <translation>Imate verziju %1. U bilješkama o izdanju piše šta je novo i kako doći do nove verzije.</translation>
    </message>
    <message>
        <source>Couldn&apos;t check for updates</source>
        <translation>Provjera ažuriranja nije uspjela</translation>
    </message>
    <message>
        <source>The update server could not be reached. Check your internet connection and try again later.</source>
        <translation>Server za ažuriranja nije dostupan. Provjerite vezu s internetom i pokušajte ponovo kasnije.</translation>
    </message>
    <message>
        <source>The update server did not answer as expected. Try again later.</source>
        <translation>Server za ažuriranja nije odgovorio kako se očekivalo. Pokušajte ponovo kasnije.</translation>
    </message>
    <message>
        <source>The update information could not be read. Try again later.</source>
        <translation>Podaci o ažuriranjima nisu se mogli pročitati. Pokušajte ponovo kasnije.</translation>
    </message>
    <message>
        <source>This build has no usable address to check for updates.</source>
        <translation>Ova verzija programa nema upotrebljivu adresu za provjeru ažuriranja.</translation>
    </message>
    <message>
        <source>Try again later.</source>
        <translation>Pokušajte ponovo kasnije.</translation>
    </message>
</context>
</TS>
