<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="bs" sourcelanguage="en">
<context>
    <name>ModelStatusText</name>
    <message>
        <source>Downloading… %1 of %2</source>
        <translation>Preuzimanje… %1 od %2</translation>
    </message>
    <message>
        <source>Model installed</source>
        <translation>Model je instaliran</translation>
    </message>
    <message>
        <source>Not downloaded yet</source>
        <translation>Još nije preuzet</translation>
    </message>
    <message>
        <source>Checking the download…</source>
        <translation>Provjera preuzimanja…</translation>
    </message>
    <message>
        <source>Not enough disk space</source>
        <translation>Nema dovoljno prostora na disku</translation>
    </message>
    <message>
        <source>Download failed</source>
        <translation>Preuzimanje nije uspjelo</translation>
    </message>
    <message>
        <source>Couldn&apos;t save the model</source>
        <translation>Model nije moguće sačuvati</translation>
    </message>
    <message>
        <source>The download was corrupted</source>
        <translation>Preuzeta datoteka je oštećena</translation>
    </message>
    <message>
        <source>No model download is configured</source>
        <translation>Preuzimanje modela nije podešeno</translation>
    </message>
    <message>
        <source>The model needs %1, but only %2 is free. Free up some space and try again.</source>
        <translation>Za model je potrebno %1, a slobodno je samo %2. Oslobodite malo prostora i pokušajte ponovo.</translation>
    </message>
    <message>
        <source>Check your internet connection and try again. The download picks up where it stopped.</source>
        <translation>Provjerite vezu s internetom i pokušajte ponovo. Preuzimanje se nastavlja tamo gdje je stalo.</translation>
    </message>
    <message>
        <source>The model couldn&apos;t be saved. Try downloading it again.</source>
        <translation>Model nije bilo moguće sačuvati. Pokušajte ga ponovo preuzeti.</translation>
    </message>
    <message>
        <source>The file did not match what %1 expected, so it was discarded. Try downloading it again.</source>
        <translation>Datoteka nije odgovarala onome što je %1 očekivao, pa je odbačena. Pokušajte je ponovo preuzeti.</translation>
    </message>
    <message>
        <source>This build corrects with its dictionary and context model; it has no language model to download.</source>
        <translation>Ova verzija programa ispravlja pomoću svog rječnika i modela konteksta; nema jezički model za preuzimanje.</translation>
    </message>
    <message>
        <source>Corrects with its dictionary and context model</source>
        <translation>Ispravlja pomoću rječnika i modela konteksta</translation>
    </message>
    <message>
        <source>This build has no language model to download, and needs none.</source>
        <translation>Ova verzija programa nema jezički model za preuzimanje, niti joj je potreban.</translation>
    </message>
</context>
<context>
    <name>tarnovel::ModelStatusView</name>
    <message>
        <source>Download</source>
        <translation>Preuzmi</translation>
    </message>
    <message>
        <source>Try Again</source>
        <translation>Pokušaj ponovo</translation>
    </message>
</context>
</TS>
