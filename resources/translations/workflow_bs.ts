<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="bs" sourcelanguage="en">
<context>
    <name>tarnovel::CorrectionCoordinator</name>
    <message>
        <source>Grant Accessibility permission in the desktop&apos;s settings.</source>
        <translation>Uključite podršku za pristupačnost u postavkama radnog okruženja.</translation>
    </message>
    <message>
        <source>Finish setup to download the language model.</source>
        <translation>Završite podešavanje da biste preuzeli jezički model.</translation>
    </message>
    <message>
        <source>Couldn&apos;t load the dictionary for %1.</source>
        <translation>Rječnik za %1 nije se mogao učitati.</translation>
    </message>
    <message>
        <source>Selection unavailable in this app.</source>
        <translation>Označeni tekst nije dostupan u ovoj aplikaciji.</translation>
    </message>
    <message>
        <source>No app has keyboard focus.</source>
        <translation>Nijedna aplikacija nema fokus tastature.</translation>
    </message>
    <message>
        <source>Select some text first.</source>
        <translation>Prvo označite tekst.</translation>
    </message>
    <message>
        <source>The app holding the clipboard did not answer; nothing was changed.</source>
        <translation>Aplikacija čiji je sadržaj u međuspremniku nije odgovorila; ništa nije promijenjeno.</translation>
    </message>
    <message>
        <source>The selection is too long: select at most %L1 characters.</source>
        <translation>Označeni tekst je predug: označite najviše %L1 znakova.</translation>
    </message>
</context>
<context>
    <name>tarnovel::CorrectionIndicatorCard</name>
    <message>
        <source>Warming up…</source>
        <translation>Učitavanje modela…</translation>
    </message>
    <message>
        <source>Correcting…</source>
        <translation>Ispravljanje…</translation>
    </message>
    <message>
        <source>Done</source>
        <translation>Gotovo</translation>
    </message>
    <message>
        <source>Copied to clipboard</source>
        <translation>Kopirano u međuspremnik</translation>
    </message>
    <message>
        <source>No changes needed</source>
        <translation>Nisu potrebne izmjene</translation>
    </message>
    <message>
        <source>Cancelled</source>
        <translation>Otkazano</translation>
    </message>
    <message>
        <source>Esc to cancel</source>
        <translation>Esc za prekid</translation>
    </message>
    <message>
        <source>Ctrl+V to paste it</source>
        <translation>Ctrl+V za lijepljenje</translation>
    </message>
    <message>
        <source>Shift+Insert to paste it</source>
        <translation>Shift+Insert za lijepljenje</translation>
    </message>
    <message>
        <source>Report this correction</source>
        <translation>Prijavi ovu ispravku</translation>
    </message>
    <message>
        <source>Accessibility needed</source>
        <comment>failure title</comment>
        <translation>Nema dozvole za pristupačnost</translation>
    </message>
    <message>
        <source>Model not installed</source>
        <comment>failure title</comment>
        <translation>Model nije instaliran</translation>
    </message>
    <message>
        <source>Selection too long</source>
        <comment>failure title</comment>
        <translation>Označeni tekst je predug</translation>
    </message>
    <message>
        <source>Dictionary unavailable</source>
        <comment>failure title</comment>
        <translation>Rječnik nije dostupan</translation>
    </message>
    <message>
        <source>Clipboard not answering</source>
        <comment>failure title</comment>
        <translation>Međuspremnik ne odgovara</translation>
    </message>
    <message>
        <source>Selection unavailable</source>
        <comment>failure title</comment>
        <translation>Označeni tekst nije dostupan</translation>
    </message>
    <message>
        <source>No app has focus</source>
        <comment>failure title</comment>
        <translation>Nijedna aplikacija nema fokus</translation>
    </message>
    <message>
        <source>Select some text first</source>
        <comment>failure title</comment>
        <translation>Prvo označite tekst</translation>
    </message>
</context>
</TS>
