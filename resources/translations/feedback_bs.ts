<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="bs" sourcelanguage="en">
<context>
    <name>CorrectionFeedback</name>
    <message>
        <source>en</source>
        <comment>The code of the language this catalogue translates into, such as bs.</comment>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>tarnovel::CorrectionFeedback</name>
    <message>
        <source>This selection is too long to report (%1 KB). Try reporting just the sentence that came out wrong.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Couldn&apos;t save the report: %1</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>tarnovel::CorrectionReportPresenter</name>
    <message>
        <source>Report a correction</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>tarnovel::CorrectionReportView</name>
    <message>
        <source>What should this have been?</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>What did we miss?</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The text below is sent to the developer so the mistake can be reproduced. Nothing is sent until you press Send.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>What gets sent, and for how long it&apos;s kept</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Edit or remove sensitive text</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>You selected</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 produced</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Anything else? (optional)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Send</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The correct version</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>It should have been</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Sent in the background; queued if you&apos;re offline.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>No endpoint configured - saved on this computer only.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Edited. The technical details are left out of this report, because they describe the text you removed.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Remove anything you&apos;d rather not share. Editing means we can&apos;t reproduce the correction automatically.</source>
        <translation type="unfinished"></translation>
    </message>
</context>
</TS>
