<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="bs" sourcelanguage="en">
<context>
    <name>AutostartEntry</name>
    <message>
        <source>Ťarnovel could not be added to the startup applications: %1</source>
        <translation>Ťarnovel nije moguće dodati među aplikacije koje se pokreću pri prijavi: %1</translation>
    </message>
    <message>
        <source>Ťarnovel could not be removed from the startup applications: %1</source>
        <translation>Ťarnovel nije moguće ukloniti iz aplikacija koje se pokreću pri prijavi: %1</translation>
    </message>
</context>
</TS>
