<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="bs" sourcelanguage="en">
<context>
    <name>SystemErrorText</name>
    <message>
        <source>system error %1</source>
        <translation>sistemska greška %1</translation>
    </message>
    <message>
        <source>permission denied</source>
        <translation>pristup nije dozvoljen</translation>
    </message>
    <message>
        <source>the disk is full</source>
        <translation>disk je pun</translation>
    </message>
    <message>
        <source>the disk is read-only</source>
        <translation>disk je samo za čitanje</translation>
    </message>
    <message>
        <source>a folder on its path is missing or is a file</source>
        <translation>neki folder na putanji ne postoji ili je datoteka</translation>
    </message>
    <message>
        <source>a folder is in the way</source>
        <translation>na tom mjestu je folder</translation>
    </message>
    <message>
        <source>something else is already in its place</source>
        <translation>na tom mjestu već postoji nešto drugo</translation>
    </message>
    <message>
        <source>the disk could not be read or written</source>
        <translation>čitanje s diska ili pisanje na disk nije uspjelo</translation>
    </message>
    <message>
        <source>too many files are open</source>
        <translation>otvoreno je previše datoteka</translation>
    </message>
    <message>
        <source>the name is too long</source>
        <translation>naziv je predug</translation>
    </message>
</context>
</TS>
