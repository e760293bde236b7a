<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="bs" sourcelanguage="en">
<context>
    <name>tarnovel::CorrectionFeedback</name>
    <message>
        <source>This selection is too long to report (%1 KB). Try reporting just the sentence that came out wrong.</source>
        <translation>Označeni tekst je predug za prijavu (%1 KB). Pokušajte prijaviti samo rečenicu koja je pogrešno ispravljena.</translation>
    </message>
    <message>
        <source>Couldn&apos;t save the report: %1</source>
        <translation>Prijava nije sačuvana: %1</translation>
    </message>
    <message>
        <source>en</source>
        <comment>The code of the language this catalogue translates into, such as bs.</comment>
        <translation>bs</translation>
    </message>
    <message>
        <source>Couldn&apos;t save the report.</source>
        <translation>Prijava nije sačuvana.</translation>
    </message>
</context>
<context>
    <name>tarnovel::CorrectionReportPresenter</name>
    <message>
        <source>Report a correction</source>
        <translation>Prijava ispravke</translation>
    </message>
</context>
<context>
    <name>tarnovel::CorrectionReportView</name>
    <message>
        <source>What should this have been?</source>
        <translation>Kako je ovo trebalo glasiti?</translation>
    </message>
    <message>
        <source>What did we miss?</source>
        <translation>Šta smo propustili?</translation>
    </message>
    <message>
        <source>The text below is sent to the developer so the mistake can be reproduced. Nothing is sent until you press Send.</source>
        <translation>Tekst u nastavku šalje se autorima programa kako bi mogli ponoviti grešku i ispraviti je. Ništa se ne šalje dok ne pritisnete Pošalji.</translation>
    </message>
    <message>
        <source>What gets sent, and for how long it&apos;s kept</source>
        <translation>Šta se šalje i koliko dugo se čuva</translation>
    </message>
    <message>
        <source>Edit or remove sensitive text</source>
        <translation>Uredi ili ukloni osjetljiv tekst</translation>
    </message>
    <message>
        <source>You selected</source>
        <translation>Označili ste</translation>
    </message>
    <message>
        <source>%1 produced</source>
        <translation>%1 je napisao</translation>
    </message>
    <message>
        <source>Anything else? (optional)</source>
        <translation>Još nešto? (nije obavezno)</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Odustani</translation>
    </message>
    <message>
        <source>Send</source>
        <translation>Pošalji</translation>
    </message>
    <message>
        <source>The correct version</source>
        <translation>Ispravan tekst</translation>
    </message>
    <message>
        <source>It should have been</source>
        <translation>Trebalo je glasiti</translation>
    </message>
    <message>
        <source>Sent in the background; queued if you&apos;re offline.</source>
        <translation>Šalje se u pozadini; ako niste na mreži, čeka u redu za slanje.</translation>
    </message>
    <message>
        <source>Edited. The technical details are left out of this report, because they describe the text you removed.</source>
        <translation>Uređeno. Tehnički detalji izostavljeni su iz ove prijave jer opisuju tekst koji ste uklonili.</translation>
    </message>
    <message>
        <source>Remove anything you&apos;d rather not share. Editing means we can&apos;t reproduce the correction automatically.</source>
        <translation>Uklonite sve što ne želite podijeliti. Nakon uređivanja ispravku ne možemo automatski ponoviti.</translation>
    </message>
    <message>
        <source>The text below is saved on this computer as a report of the mistake. Nothing is saved until you press Save.</source>
        <translation>Tekst u nastavku čuva se na ovom računaru kao prijava greške. Ništa se ne čuva dok ne pritisnete Sačuvaj.</translation>
    </message>
    <message>
        <source>Save</source>
        <translation>Sačuvaj</translation>
    </message>
    <message>
        <source>Saved on this computer only, in %1. Nothing is sent.</source>
        <translation>Čuva se samo na ovom računaru, u folderu %1. Ništa se ne šalje.</translation>
    </message>
    <message>
        <source>Report saved</source>
        <translation>Prijava je sačuvana</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>Zatvori</translation>
    </message>
    <message>
        <source>It is kept on this computer only, as %1. Nothing was sent.</source>
        <translation>Čuva se samo na ovom računaru, kao datoteka %1. Ništa nije poslano.</translation>
    </message>
</context>
</TS>
