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
    <name>pelago::BinPanel</name>
    <message>
        <source>Bin</source>
        <translation>Ablage</translation>
    </message>
    <message>
        <source>BIN</source>
        <translation>ABLAGE</translation>
    </message>
    <message>
        <source>Bin images</source>
        <translation>Bilder der Ablage</translation>
    </message>
    <message>
        <source>Thumbnail size</source>
        <translation>Vorschaugröße</translation>
    </message>
    <message>
        <source>New screenshots appear here.</source>
        <translation>Neue Bildschirmfotos erscheinen hier.</translation>
    </message>
    <message>
        <source>Bin item count: %1</source>
        <translation>Bilder in der Ablage: %1</translation>
    </message>
    <message>
        <source>%1 screenshot</source>
        <translation>%1 Bildschirmfoto</translation>
    </message>
    <message>
        <source>%1 screenshots</source>
        <translation>%1 Bildschirmfotos</translation>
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
<context>
    <name>pelago::PelagoBin</name>
    <message>
        <source>Copy</source>
        <translation>Kopieren</translation>
    </message>
    <message>
        <source>Open</source>
        <translation>Öffnen</translation>
    </message>
    <message>
        <source>Show in Folder</source>
        <translation>Im Ordner zeigen</translation>
    </message>
    <message>
        <source>Remove from Bin</source>
        <translation>Aus der Ablage entfernen</translation>
    </message>
</context>
<context>
    <name>pelago::PelagoMenuMetricsView</name>
    <message>
        <source>None</source>
        <translation>Keins</translation>
    </message>
    <message>
        <source>Last Screenshot</source>
        <translation>Letztes Bildschirmfoto</translation>
    </message>
    <message>
        <source>Latest screenshots</source>
        <translation>Neueste Bildschirmfotos</translation>
    </message>
    <message>
        <source>Newest screenshot, %1</source>
        <translation>Neuestes Bildschirmfoto, %1</translation>
    </message>
    <message>
        <source>Status: %1</source>
        <translation>Status: %1</translation>
    </message>
    <message>
        <source>Archive: %1 %2 - %3</source>
        <translation>Archiv: %1 %2 - %3</translation>
    </message>
    <message>
        <source>screenshot</source>
        <translation>Bildschirmfoto</translation>
    </message>
    <message>
        <source>screenshots</source>
        <translation>Bildschirmfotos</translation>
    </message>
    <message>
        <source>Clipboard item: %1</source>
        <translation>In der Zwischenablage: %1</translation>
    </message>
    <message>
        <source>Archive: counting screenshots…</source>
        <translation>Archiv: Bildschirmfotos werden gezählt …</translation>
    </message>
</context>
<context>
    <name>pelago::ScreenshotThumbnailView</name>
    <message>
        <source>%1 — Click to copy; drag to copy file</source>
        <translation>%1 — Klicken zum Kopieren; ziehen, um die Datei zu kopieren</translation>
    </message>
    <message>
        <source>No screenshot</source>
        <translation>Kein Bildschirmfoto</translation>
    </message>
    <message>
        <source>PNG image</source>
        <translation>PNG-Bild</translation>
    </message>
    <message>
        <source>JPEG image</source>
        <translation>JPEG-Bild</translation>
    </message>
    <message>
        <source>HEIC image</source>
        <translation>HEIC-Bild</translation>
    </message>
    <message>
        <source>Image</source>
        <translation>Bild</translation>
    </message>
</context>
<context>
    <name>pelago::Tray</name>
    <message>
        <source>Pelago — watching %1</source>
        <translation>Pelago — überwacht %1</translation>
    </message>
    <message>
        <source>Pelago — %1</source>
        <translation>Pelago — %1</translation>
    </message>
</context>
<context>
    <name>pelago::TrayNotification</name>
    <message>
        <source>Pelago is copying your screenshots</source>
        <translation>Pelago kopiert Ihre Bildschirmfotos</translation>
    </message>
    <message>
        <source>Expand Bin</source>
        <translation>Ablage öffnen</translation>
    </message>
    <message>
        <source>Quit</source>
        <translation>Beenden</translation>
    </message>
    <message>
        <source>Every new screenshot in %1 goes to the clipboard. No tray shows Pelago’s icon here, so its menu is out of reach: on GNOME, install gnome-shell-extension-appindicator and turn on “AppIndicator and KStatusNotifierItem Support” in the Extensions app; the icon then appears in the top bar.</source>
        <translation>Jedes neue Bildschirmfoto in %1 kommt in die Zwischenablage. Hier zeigt keine Leiste das Symbol von Pelago, daher ist sein Menü nicht erreichbar: Installieren Sie unter GNOME gnome-shell-extension-appindicator und schalten Sie in der Anwendung „Erweiterungen“ „AppIndicator and KStatusNotifierItem Support“ ein; das Symbol erscheint dann in der oberen Leiste.</translation>
    </message>
</context>
</TS>
