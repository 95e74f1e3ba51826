<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de_DE">
<context>
    <name>AutostartService</name>
    <message>
        <source>Startup Applications</source>
        <translation>Startprogramme</translation>
    </message>
    <message>
        <source>Autostart Settings</source>
        <translation>Autostart-Einstellungen</translation>
    </message>
    <message>
        <source>Session and Startup</source>
        <translation>Sitzung und Startverhalten</translation>
    </message>
    <message>
        <source>Autostart Folder</source>
        <translation>Autostart-Ordner</translation>
    </message>
</context>
<context>
    <name>PanelWatchStatus</name>
    <message>
        <source>Active</source>
        <translation>Aktiv</translation>
    </message>
    <message>
        <source>Permission Needed</source>
        <translation>Berechtigung erforderlich</translation>
    </message>
    <message>
        <source>Watch Error</source>
        <translation>Überwachungsfehler</translation>
    </message>
</context>
<context>
    <name>pelago::LaunchAtLogin</name>
    <message>
        <source>Launch at Login</source>
        <translation>Beim Anmelden starten</translation>
    </message>
    <message>
        <source>Turn On in Startup Settings…</source>
        <translation>In den Starteinstellungen einschalten …</translation>
    </message>
    <message>
        <source>Launch at Login requires an installed Pelago.</source>
        <translation>„Beim Anmelden starten“ setzt ein installiertes Pelago voraus.</translation>
    </message>
    <message>
        <source>Turned off in the desktop&apos;s startup settings. Click to cancel registration, or turn it on in %1.</source>
        <translation>In den Starteinstellungen der Arbeitsumgebung ausgeschaltet. Klicken hebt die Registrierung auf, oder schalten Sie es in %1 ein.</translation>
    </message>
    <message>
        <source>Turned off in the desktop&apos;s startup settings. Click to cancel registration; a second click registers it turned on.</source>
        <translation>In den Starteinstellungen der Arbeitsumgebung ausgeschaltet. Klicken hebt die Registrierung auf; ein zweiter Klick registriert es eingeschaltet.</translation>
    </message>
    <message>
        <source>Turn On in %1…</source>
        <translation>In %1 einschalten …</translation>
    </message>
    <message>
        <source>No Startup Settings Found</source>
        <translation>Keine Starteinstellungen gefunden</translation>
    </message>
</context>
<context>
    <name>pelago::PelagoApp</name>
    <message>
        <source>Expand Bin</source>
        <translation>Ablage öffnen</translation>
    </message>
    <message>
        <source>Open Screenshot Folder</source>
        <translation>Bildschirmfoto-Ordner öffnen</translation>
    </message>
    <message>
        <source>Clear Bin</source>
        <translation>Ablage leeren</translation>
    </message>
    <message>
        <source>Quit</source>
        <translation>Beenden</translation>
    </message>
</context>
</TS>
