<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de_DE">
<context>
    <name>BatchList</name>
    <message>
        <source>Files to convert</source>
        <translation>Umzuwandelnde Dateien</translation>
    </message>
    <message>
        <source>Name</source>
        <translation>Name</translation>
    </message>
    <message>
        <source>Folder</source>
        <translation>Ordner</translation>
    </message>
    <message>
        <source>Size</source>
        <translation>Größe</translation>
    </message>
    <message>
        <source>Pixels</source>
        <translation>Pixel</translation>
    </message>
    <message>
        <source>Format</source>
        <translation>Format</translation>
    </message>
    <message>
        <source>Status</source>
        <translation>Status</translation>
    </message>
    <message>
        <source>Reading...</source>
        <translation>Wird gelesen...</translation>
    </message>
    <message>
        <source>Ready</source>
        <translation>Bereit</translation>
    </message>
    <message>
        <source>Unreadable: %1</source>
        <translation>Nicht lesbar: %1</translation>
    </message>
</context>
<context>
    <name>BatchSettings</name>
    <message>
        <source>Format</source>
        <translation>Format</translation>
    </message>
    <message>
        <source>Format:</source>
        <translation>Format:</translation>
    </message>
    <message>
        <source>Quality</source>
        <translation>Qualität</translation>
    </message>
    <message>
        <source>Quality:</source>
        <translation>Qualität:</translation>
    </message>
    <message>
        <source>Resize</source>
        <translation>Größe ändern</translation>
    </message>
    <message>
        <source>None</source>
        <translation>Keine</translation>
    </message>
    <message>
        <source>Fit within</source>
        <translation>Einpassen in</translation>
    </message>
    <message>
        <source>Width</source>
        <translation>Breite</translation>
    </message>
    <message>
        <source>Height</source>
        <translation>Höhe</translation>
    </message>
    <message>
        <source>Long edge</source>
        <translation>Lange Seite</translation>
    </message>
    <message>
        <source>Percent</source>
        <translation>Prozent</translation>
    </message>
    <message>
        <source>Resize:</source>
        <translation>Größe ändern:</translation>
    </message>
    <message>
        <source> px</source>
        <translation> px</translation>
    </message>
    <message>
        <source> %</source>
        <translation> %</translation>
    </message>
    <message>
        <source>Size:</source>
        <translation>Größe:</translation>
    </message>
    <message>
        <source>Enlarge smaller pictures</source>
        <translation>Kleinere Bilder vergrößern</translation>
    </message>
    <message>
        <source>Turn photos upright by their orientation tag</source>
        <translation>Fotos nach ihrer Ausrichtungsangabe aufrichten</translation>
    </message>
    <message>
        <source>Camera data</source>
        <translation>Kameradaten</translation>
    </message>
    <message>
        <source>Keep</source>
        <translation>Behalten</translation>
    </message>
    <message>
        <source>Remove location only</source>
        <translation>Nur den Ort entfernen</translation>
    </message>
    <message>
        <source>Remove all</source>
        <translation>Alle entfernen</translation>
    </message>
    <message>
        <source>Camera data:</source>
        <translation>Kameradaten:</translation>
    </message>
    <message>
        <source>Convert colours to sRGB</source>
        <translation>Farben in sRGB umwandeln</translation>
    </message>
    <message>
        <source>Background</source>
        <translation>Hintergrund</translation>
    </message>
    <message>
        <source>What transparent areas become in a format without transparency</source>
        <translation>Was transparente Flächen in einem Format ohne Transparenz werden</translation>
    </message>
    <message>
        <source>Background:</source>
        <translation>Hintergrund:</translation>
    </message>
    <message>
        <source>Next to each file</source>
        <translation>Neben jede Datei</translation>
    </message>
    <message>
        <source>Into folder:</source>
        <translation>In den Ordner:</translation>
    </message>
    <message>
        <source>Into folder</source>
        <translation>In den Ordner</translation>
    </message>
    <message>
        <source>Output folder</source>
        <translation>Zielordner</translation>
    </message>
    <message>
        <source>Choose...</source>
        <translation>Wählen...</translation>
    </message>
    <message>
        <source>Choose output folder</source>
        <translation>Zielordner wählen</translation>
    </message>
    <message>
        <source>Save to:</source>
        <translation>Speichern in:</translation>
    </message>
    <message>
        <source>Name</source>
        <translation>Name</translation>
    </message>
    <message>
        <source>{name} is the file&apos;s name without its extension, {ext} the new format&apos;s extension</source>
        <translation>{name} ist der Dateiname ohne Endung, {ext} die Endung des neuen Formats</translation>
    </message>
    <message>
        <source>Name:</source>
        <translation>Name:</translation>
    </message>
    <message>
        <source>If the file exists</source>
        <translation>Wenn die Datei existiert</translation>
    </message>
    <message>
        <source>Skip</source>
        <translation>Überspringen</translation>
    </message>
    <message>
        <source>Replace</source>
        <translation>Ersetzen</translation>
    </message>
    <message>
        <source>Add a number</source>
        <translation>Eine Nummer anhängen</translation>
    </message>
    <message>
        <source>If the file exists:</source>
        <translation>Wenn die Datei existiert:</translation>
    </message>
    <message>
        <source>Output Folder</source>
        <translation>Zielordner</translation>
    </message>
</context>
<context>
    <name>BatchWindow</name>
    <message>
        <source>%1 s</source>
        <translation>%1 s</translation>
    </message>
    <message>
        <source>Convert Files</source>
        <translation>Dateien umwandeln</translation>
    </message>
    <message>
        <source>Add Files...</source>
        <translation>Dateien hinzufügen...</translation>
    </message>
    <message>
        <source>Add Folder...</source>
        <translation>Ordner hinzufügen...</translation>
    </message>
    <message>
        <source>Include subfolders</source>
        <translation>Unterordner einbeziehen</translation>
    </message>
    <message>
        <source>Remove Selected</source>
        <translation>Auswahl entfernen</translation>
    </message>
    <message>
        <source>Clear</source>
        <translation>Leeren</translation>
    </message>
    <message>
        <source>Settings</source>
        <translation>Einstellungen</translation>
    </message>
    <message>
        <source>Progress</source>
        <translation>Fortschritt</translation>
    </message>
    <message>
        <source>Failures</source>
        <translation>Fehlschläge</translation>
    </message>
    <message>
        <source>Show Output Folder</source>
        <translation>Zielordner zeigen</translation>
    </message>
    <message>
        <source>Start</source>
        <translation>Starten</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>Schließen</translation>
    </message>
    <message>
        <source>Add Files</source>
        <translation>Dateien hinzufügen</translation>
    </message>
    <message>
        <source>Add Folder</source>
        <translation>Ordner hinzufügen</translation>
    </message>
    <message>
        <source>Choose the folder to write into.</source>
        <translation>Wählen Sie den Ordner, in den geschrieben wird.</translation>
    </message>
    <message>
        <source>Nothing was converted: %1 would be written over the input %2.</source>
        <translation>Nichts wurde umgewandelt: %1 würde die Eingabe %2 überschreiben.</translation>
    </message>
    <message numerus="yes">
        <source>(and %n more)</source>
        <translation>
            <numerusform>(und %n weitere)</numerusform>
            <numerusform>(und %n weitere)</numerusform>
        </translation>
    </message>
    <message>
        <source>Choose another folder, format or name, or &quot;Add a number&quot; when the file exists.</source>
        <translation>Wählen Sie einen anderen Ordner, ein anderes Format oder einen anderen Namen, oder „Eine Nummer anhängen“, wenn die Datei existiert.</translation>
    </message>
    <message>
        <source>Waiting</source>
        <translation>Wartet</translation>
    </message>
    <message>
        <source>%v of %m files</source>
        <translation>%v von %m Dateien</translation>
    </message>
    <message>
        <source>Stopping...</source>
        <translation>Wird angehalten...</translation>
    </message>
    <message>
        <source>A conversion is running. Stop it?
The files in progress are abandoned; the files already written stay.</source>
        <translation>Eine Umwandlung läuft. Anhalten?
Die Dateien in Arbeit werden verworfen; die bereits geschriebenen bleiben.</translation>
    </message>
    <message>
        <source>Converting...</source>
        <translation>Wird umgewandelt...</translation>
    </message>
    <message>
        <source>Done, %1</source>
        <translation>Fertig, %1</translation>
    </message>
    <message>
        <source>Skipped: %1 exists</source>
        <translation>Übersprungen: %1 existiert</translation>
    </message>
    <message>
        <source>Failed: %1</source>
        <translation>Fehlgeschlagen: %1</translation>
    </message>
    <message>
        <source>Cancelled</source>
        <translation>Abgebrochen</translation>
    </message>
    <message>
        <source>Not converted</source>
        <translation>Nicht umgewandelt</translation>
    </message>
    <message>
        <source>%1 converted, %2 skipped, %3 failed in %4; %5 read, %6 written</source>
        <translation>%1 umgewandelt, %2 übersprungen, %3 fehlgeschlagen in %4; %5 gelesen, %6 geschrieben</translation>
    </message>
    <message numerus="yes">
        <source>cancelled, %n not converted</source>
        <translation>
            <numerusform>abgebrochen, %n nicht umgewandelt</numerusform>
            <numerusform>abgebrochen, %n nicht umgewandelt</numerusform>
        </translation>
    </message>
    <message>
        <source>Took %1</source>
        <translation>Dauer %1</translation>
    </message>
    <message>
        <source>Ready</source>
        <translation>Bereit</translation>
    </message>
    <message>
        <source>Nothing was converted: %1</source>
        <translation>Nichts wurde umgewandelt: %1</translation>
    </message>
    <message>
        <source>Elapsed %1</source>
        <translation>Vergangen %1</translation>
    </message>
    <message>
        <source>about %1 left</source>
        <translation>noch etwa %1</translation>
    </message>
    <message>
        <source>Done, lossless (%1)</source>
        <translation>Fertig, verlustfrei (%1)</translation>
    </message>
    <message numerus="yes">
        <source>%1 read: %Ln added</source>
        <translation>
            <numerusform>%1 gelesen: %Ln hinzugefügt</numerusform>
            <numerusform>%1 gelesen: %Ln hinzugefügt</numerusform>
        </translation>
    </message>
    <message>
        <source>Nothing was added: the folder %1 cannot be read (%2).</source>
        <translation>Nichts wurde hinzugefügt: Der Ordner %1 kann nicht gelesen werden (%2).</translation>
    </message>
    <message numerus="yes">
        <source>Reading %1... %Ln found so far</source>
        <translation>
            <numerusform>%1 wird gelesen... bisher %Ln gefunden</numerusform>
            <numerusform>%1 wird gelesen... bisher %Ln gefunden</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>(%Ln more waiting)</source>
        <translation>
            <numerusform>(%Ln weiterer wartet)</numerusform>
            <numerusform>(%Ln weitere warten)</numerusform>
        </translation>
    </message>
    <message>
        <source>A folder is still being read. Start again when its pictures are in the list.</source>
        <translation>Ein Ordner wird noch gelesen. Starten Sie erneut, wenn seine Bilder in der Liste stehen.</translation>
    </message>
    <message>
        <source>Stopped reading %1: nothing was added from it.</source>
        <translation>Lesen von %1 abgebrochen: Nichts daraus wurde hinzugefügt.</translation>
    </message>
</context>
<context>
    <name>Command</name>
    <message>
        <source>File</source>
        <translation>Datei</translation>
    </message>
    <message>
        <source>Edit</source>
        <translation>Bearbeiten</translation>
    </message>
    <message>
        <source>Rotate</source>
        <translation>Drehen</translation>
    </message>
    <message>
        <source>Flip</source>
        <translation>Spiegeln</translation>
    </message>
    <message>
        <source>View</source>
        <translation>Ansicht</translation>
    </message>
    <message>
        <source>Help</source>
        <translation>Hilfe</translation>
    </message>
    <message>
        <source>Open...</source>
        <translation>Öffnen...</translation>
    </message>
    <message>
        <source>Open</source>
        <translation>Öffnen</translation>
    </message>
    <message>
        <source>Open an image</source>
        <translation>Ein Bild öffnen</translation>
    </message>
    <message>
        <source>Open Recent</source>
        <translation>Zuletzt geöffnet</translation>
    </message>
    <message>
        <source>Save</source>
        <translation>Speichern</translation>
    </message>
    <message>
        <source>Save As...</source>
        <translation>Speichern unter...</translation>
    </message>
    <message>
        <source>Close Image</source>
        <translation>Bild schließen</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>Schließen</translation>
    </message>
    <message>
        <source>Close the image</source>
        <translation>Das Bild schließen</translation>
    </message>
    <message>
        <source>Exit</source>
        <translation>Beenden</translation>
    </message>
    <message>
        <source>Undo</source>
        <translation>Rückgängig</translation>
    </message>
    <message>
        <source>Redo</source>
        <translation>Wiederholen</translation>
    </message>
    <message>
        <source>Rotate 90° Clockwise</source>
        <translation>90° im Uhrzeigersinn drehen</translation>
    </message>
    <message>
        <source>Rotate 90° clockwise</source>
        <translation>90° im Uhrzeigersinn drehen</translation>
    </message>
    <message>
        <source>Rotate 90° Counter-Clockwise</source>
        <translation>90° gegen den Uhrzeigersinn drehen</translation>
    </message>
    <message>
        <source>Rotate 180°</source>
        <translation>180° drehen</translation>
    </message>
    <message>
        <source>Flip Horizontal</source>
        <translation>Horizontal spiegeln</translation>
    </message>
    <message>
        <source>Flip H</source>
        <translation>Spiegeln H</translation>
    </message>
    <message>
        <source>Flip horizontally</source>
        <translation>Horizontal spiegeln</translation>
    </message>
    <message>
        <source>Flip Vertical</source>
        <translation>Vertikal spiegeln</translation>
    </message>
    <message>
        <source>Resize...</source>
        <translation>Größe ändern...</translation>
    </message>
    <message>
        <source>Resize</source>
        <translation>Größe</translation>
    </message>
    <message>
        <source>Resize the image</source>
        <translation>Die Bildgröße ändern</translation>
    </message>
    <message>
        <source>Crop...</source>
        <translation>Zuschneiden...</translation>
    </message>
    <message>
        <source>Crop</source>
        <translation>Zuschneiden</translation>
    </message>
    <message>
        <source>Crop the image</source>
        <translation>Das Bild zuschneiden</translation>
    </message>
    <message>
        <source>Change DPI...</source>
        <translation>DPI ändern...</translation>
    </message>
    <message>
        <source>DPI</source>
        <translation>DPI</translation>
    </message>
    <message>
        <source>Change the resolution (DPI)</source>
        <translation>Die Auflösung (DPI) ändern</translation>
    </message>
    <message>
        <source>Convert Format...</source>
        <translation>Format umwandeln...</translation>
    </message>
    <message>
        <source>Convert</source>
        <translation>Umwandeln</translation>
    </message>
    <message>
        <source>Convert to another format</source>
        <translation>In ein anderes Format umwandeln</translation>
    </message>
    <message>
        <source>Next Image</source>
        <translation>Nächstes Bild</translation>
    </message>
    <message>
        <source>Previous Image</source>
        <translation>Vorheriges Bild</translation>
    </message>
    <message>
        <source>Image Information</source>
        <translation>Bildinformationen</translation>
    </message>
    <message>
        <source>Info</source>
        <translation>Info</translation>
    </message>
    <message>
        <source>Image information</source>
        <translation>Bildinformationen</translation>
    </message>
    <message>
        <source>About</source>
        <translation>Über</translation>
    </message>
    <message>
        <source>%1 (%2)</source>
        <comment>a button&apos;s tip and its shortcut</comment>
        <translation>%1 (%2)</translation>
    </message>
    <message>
        <source>Convert Files...</source>
        <translation>Dateien umwandeln...</translation>
    </message>
    <message>
        <source>Zoom In</source>
        <translation>Vergrößern</translation>
    </message>
    <message>
        <source>Zoom Out</source>
        <translation>Verkleinern</translation>
    </message>
    <message>
        <source>Fit to Window</source>
        <translation>An Fenster anpassen</translation>
    </message>
    <message>
        <source>Actual Size</source>
        <translation>Originalgröße</translation>
    </message>
</context>
<context>
    <name>ConvertDialog</name>
    <message>
        <source>Convert Image Format</source>
        <translation>Bildformat umwandeln</translation>
    </message>
    <message>
        <source>Convert to</source>
        <translation>Umwandeln in</translation>
    </message>
    <message>
        <source>Convert to:</source>
        <translation>Umwandeln in:</translation>
    </message>
    <message>
        <source>Quality Settings</source>
        <translation>Qualitätseinstellungen</translation>
    </message>
    <message>
        <source>Quality</source>
        <translation>Qualität</translation>
    </message>
    <message>
        <source>Quality (1-100):</source>
        <translation>Qualität (1-100):</translation>
    </message>
</context>
<context>
    <name>CropDialog</name>
    <message>
        <source>Crop Area: %1 x %2 pixels (X: %3, Y: %4) - Original Image Coordinates</source>
        <extracomment>width, height, left and top of the selection</extracomment>
        <translation>Zuschnitt: %1 x %2 Pixel (X: %3, Y: %4) - Koordinaten des Originalbilds</translation>
    </message>
    <message>
        <source>Crop Image</source>
        <translation>Bild zuschneiden</translation>
    </message>
    <message>
        <source>Drag the handles to adjust the crop area</source>
        <translation>Ziehen Sie die Griffe, um den Zuschnitt anzupassen</translation>
    </message>
    <message>
        <source>Picture</source>
        <translation>Bild</translation>
    </message>
    <message>
        <source>Crop area</source>
        <translation>Zuschnitt</translation>
    </message>
</context>
<context>
    <name>CropWidget</name>
    <message>
        <source>Crop selection</source>
        <translation>Zuschnittauswahl</translation>
    </message>
</context>
<context>
    <name>DPIDialog</name>
    <message>
        <source>Resample Image (change pixel dimensions)</source>
        <translation>Bild neu berechnen (Pixelmaße ändern)</translation>
    </message>
    <message>
        <source>Change DPI</source>
        <translation>DPI ändern</translation>
    </message>
    <message>
        <source>DPI X</source>
        <translation>DPI X</translation>
    </message>
    <message>
        <source>DPI Y</source>
        <translation>DPI Y</translation>
    </message>
    <message>
        <source>DPI X:</source>
        <translation>DPI X:</translation>
    </message>
    <message>
        <source>DPI Y:</source>
        <translation>DPI Y:</translation>
    </message>
    <message>
        <source>Presets:</source>
        <translation>Vorgaben:</translation>
    </message>
    <message>
        <source>Preset %1 DPI</source>
        <translation>Vorgabe %1 DPI</translation>
    </message>
    <message>
        <source>Resample Image</source>
        <translation>Bild neu berechnen</translation>
    </message>
    <message>
        <source>The stored resolution is unusable, so pixel sizes cannot be scaled from it</source>
        <translation>Die gespeicherte Auflösung ist unbrauchbar, daher lassen sich keine Pixelmaße aus ihr berechnen</translation>
    </message>
    <message>
        <source>Preview</source>
        <translation>Vorschau</translation>
    </message>
    <message>
        <source>the new size rounds to 0 pixels</source>
        <translation>die neue Größe rundet auf 0 Pixel</translation>
    </message>
    <message>
        <source>the new size is over the limit of %1 pixels</source>
        <translation>die neue Größe überschreitet die Grenze von %1 Pixeln</translation>
    </message>
    <message>
        <source>Current: %1%2%3 pixels at %4%2%5 DPI</source>
        <extracomment>%1 and %3 are the width and height, %4 and %5 the resolution, %2 the sign ×</extracomment>
        <translation>Aktuell: %1%2%3 Pixel bei %4%2%5 DPI</translation>
    </message>
    <message>
        <source> (unusable: resampling is off)</source>
        <translation> (unbrauchbar: Neuberechnung ist aus)</translation>
    </message>
    <message>
        <source>&lt;i&gt;Note: Pixel count will change, similar to Photoshop&apos;s &apos;Resample&apos;&lt;/i&gt;</source>
        <translation>&lt;i&gt;Hinweis: Die Anzahl der Pixel ändert sich&lt;/i&gt;</translation>
    </message>
    <message>
        <source>&lt;b&gt;Cannot resample:&lt;/b&gt; %1</source>
        <translation>&lt;b&gt;Neuberechnung nicht möglich:&lt;/b&gt; %1</translation>
    </message>
    <message>
        <source>&lt;b&gt;With Resampling:&lt;/b&gt;&lt;br&gt;New dimensions: %1%2%3 pixels&lt;br&gt;Physical print size: %4%2%5 inches (unchanged)&lt;br&gt;DPI: %6&lt;br&gt;%7</source>
        <extracomment>%1×%3 the new pixel size, %4×%5 the print size in inches, %6 the resolution, %7 a note; %2 is the sign ×</extracomment>
        <translation>&lt;b&gt;Mit Neuberechnung:&lt;/b&gt;&lt;br&gt;Neue Maße: %1%2%3 Pixel&lt;br&gt;Druckgröße: %4%2%5 Zoll (unverändert)&lt;br&gt;DPI: %6&lt;br&gt;%7</translation>
    </message>
    <message>
        <source>&lt;b&gt;Without Resampling:&lt;/b&gt;&lt;br&gt;Dimensions: %1%2%3 pixels (unchanged)&lt;br&gt;Physical print size: %4%2%5 inches&lt;br&gt;DPI: %6&lt;br&gt;&lt;i&gt;Note: Only metadata changes, pixels stay the same&lt;/i&gt;</source>
        <extracomment>%1×%3 the pixel size, %4×%5 the print size in inches, %6 the resolution; %2 is the sign ×</extracomment>
        <translation>&lt;b&gt;Ohne Neuberechnung:&lt;/b&gt;&lt;br&gt;Maße: %1%2%3 Pixel (unverändert)&lt;br&gt;Druckgröße: %4%2%5 Zoll&lt;br&gt;DPI: %6&lt;br&gt;&lt;i&gt;Hinweis: Nur die Metadaten ändern sich, die Pixel bleiben gleich&lt;/i&gt;</translation>
    </message>
</context>
<context>
    <name>DialogButtons</name>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
</context>
<context>
    <name>ImageInfoDialog</name>
    <message>
        <source>Image Information</source>
        <translation>Bildinformationen</translation>
    </message>
    <message>
        <source>Image Details</source>
        <translation>Bilddetails</translation>
    </message>
    <message>
        <source>Filename:</source>
        <translation>Dateiname:</translation>
    </message>
    <message>
        <source>Location:</source>
        <translation>Ort:</translation>
    </message>
    <message>
        <source>File Size:</source>
        <translation>Dateigröße:</translation>
    </message>
    <message>
        <source>Dimensions:</source>
        <translation>Abmessungen:</translation>
    </message>
    <message>
        <source>%1 × %2 pixels</source>
        <translation>%1 × %2 Pixel</translation>
    </message>
    <message>
        <source>Aspect Ratio:</source>
        <translation>Seitenverhältnis:</translation>
    </message>
    <message>
        <source>Format:</source>
        <translation>Format:</translation>
    </message>
    <message>
        <source>Color Mode:</source>
        <translation>Farbmodus:</translation>
    </message>
    <message>
        <source>DPI:</source>
        <translation>DPI:</translation>
    </message>
    <message>
        <source>Total Pixels:</source>
        <translation>Pixel gesamt:</translation>
    </message>
    <message>
        <source>JPEG Quality:</source>
        <translation>JPEG-Qualität:</translation>
    </message>
    <message>
        <source>Compression:</source>
        <translation>Kompression:</translation>
    </message>
    <message>
        <source>undefined</source>
        <translation>undefiniert</translation>
    </message>
    <message>
        <source>%1 bytes</source>
        <translation>%1 Bytes</translation>
    </message>
    <message>
        <source>%1 KB</source>
        <translation>%1 KB</translation>
    </message>
    <message>
        <source>%1 MB</source>
        <translation>%1 MB</translation>
    </message>
    <message>
        <source>Unavailable (file not found)</source>
        <translation>Nicht verfügbar (Datei nicht gefunden)</translation>
    </message>
    <message>
        <source>%1 Megapixels</source>
        <translation>%1 Megapixel</translation>
    </message>
    <message>
        <source>1-bit pixels, black and white</source>
        <translation>1-Bit-Pixel, schwarz-weiß</translation>
    </message>
    <message>
        <source>Grayscale (8-bit)</source>
        <translation>Graustufen (8 Bit)</translation>
    </message>
    <message>
        <source>Palette mode (8-bit)</source>
        <translation>Palettenmodus (8 Bit)</translation>
    </message>
    <message>
        <source>True Color (24-bit)</source>
        <translation>Echtfarben (24 Bit)</translation>
    </message>
    <message>
        <source>True Color with Alpha (32-bit)</source>
        <translation>Echtfarben mit Alpha (32 Bit)</translation>
    </message>
    <message>
        <source>CMYK (32-bit)</source>
        <translation>CMYK (32 Bit)</translation>
    </message>
    <message>
        <source>YCbCr (24-bit)</source>
        <translation>YCbCr (24 Bit)</translation>
    </message>
    <message>
        <source>LAB (24-bit)</source>
        <translation>LAB (24 Bit)</translation>
    </message>
    <message>
        <source>HSV (24-bit)</source>
        <translation>HSV (24 Bit)</translation>
    </message>
    <message>
        <source>Integer pixels (32-bit)</source>
        <translation>Ganzzahl-Pixel (32 Bit)</translation>
    </message>
    <message>
        <source>Floating point pixels (32-bit)</source>
        <translation>Gleitkomma-Pixel (32 Bit)</translation>
    </message>
</context>
<context>
    <name>Quillmere</name>
    <message>
        <source>About %1</source>
        <translation>Über %1</translation>
    </message>
    <message>
        <source>%1
Version %2
By %3

A small image converter and editor.</source>
        <translation>%1
Version %2
Von %3

Ein kleiner Bildkonverter und -editor.</translation>
    </message>
    <message>
        <source>Warning</source>
        <translation>Warnung</translation>
    </message>
    <message>
        <source>Error</source>
        <translation>Fehler</translation>
    </message>
    <message>
        <source>Failed to %1:</source>
        <extracomment>%1 is what failed, as the command words it: &quot;open image&quot;, &quot;change DPI&quot;</extracomment>
        <translation>%1 fehlgeschlagen:</translation>
    </message>
    <message>
        <source>Picture</source>
        <translation>Bild</translation>
    </message>
    <message>
        <source>Ready</source>
        <translation>Bereit</translation>
    </message>
    <message>
        <source>Nothing to undo</source>
        <translation>Nichts rückgängig zu machen</translation>
    </message>
    <message>
        <source>Undo</source>
        <translation>Rückgängig</translation>
    </message>
    <message>
        <source>Nothing to redo</source>
        <translation>Nichts zu wiederholen</translation>
    </message>
    <message>
        <source>Redo</source>
        <translation>Wiederholen</translation>
    </message>
    <message>
        <source>Close Image</source>
        <translation>Bild schließen</translation>
    </message>
    <message>
        <source>Close the current image? Any unsaved changes will be lost.</source>
        <translation>Das aktuelle Bild schließen? Nicht gespeicherte Änderungen gehen verloren.</translation>
    </message>
    <message>
        <source>%1 bytes</source>
        <translation>%1 Bytes</translation>
    </message>
    <message>
        <source>Unknown</source>
        <translation>Unbekannt</translation>
    </message>
    <message>
        <source>%1 | %2x%3 | %4 | %5 | DPI: %6</source>
        <extracomment>the file name, width, height, pixel mode, format and resolution</extracomment>
        <translation>%1 | %2x%3 | %4 | %5 | DPI: %6</translation>
    </message>
    <message>
        <source>%1 x %2 · %3</source>
        <extracomment>width, height and pixel mode</extracomment>
        <translation>%1 x %2 · %3</translation>
    </message>
    <message>
        <source> · %1 %</source>
        <extracomment>the zoom in percent after the image facts</extracomment>
        <translation> · %1 %</translation>
    </message>
    <message>
        <source>No image loaded</source>
        <translation>Kein Bild geladen</translation>
    </message>
    <message>
        <source>crop image</source>
        <translation>Zuschneiden des Bildes</translation>
    </message>
    <message>
        <source>Cropped to %1x%2</source>
        <translation>Zugeschnitten auf %1x%2</translation>
    </message>
    <message>
        <source>change DPI</source>
        <translation>Ändern der DPI</translation>
    </message>
    <message>
        <source>DPI metadata changed to %1 (save file to persist)</source>
        <translation>DPI-Metadaten auf %1 geändert (zum Behalten die Datei speichern)</translation>
    </message>
    <message>
        <source>Cannot resample: %1</source>
        <translation>Neuberechnung nicht möglich: %1</translation>
    </message>
    <message>
        <source>Resampling to %1...</source>
        <translation>Neuberechnung auf %1...</translation>
    </message>
    <message>
        <source>Resampled to %1 at %2 DPI</source>
        <extracomment>the new pixel size and the new resolution, both as &quot;W×H&quot;</extracomment>
        <translation>Neu berechnet auf %1 bei %2 DPI</translation>
    </message>
    <message>
        <source>resize image</source>
        <translation>Ändern der Bildgröße</translation>
    </message>
    <message>
        <source>Resized to %1x%2</source>
        <translation>Größe geändert auf %1x%2</translation>
    </message>
    <message>
        <source>rotate image</source>
        <translation>Drehen des Bildes</translation>
    </message>
    <message>
        <source>Rotated %1°</source>
        <translation>Um %1° gedreht</translation>
    </message>
    <message>
        <source>flip image</source>
        <translation>Spiegeln des Bildes</translation>
    </message>
    <message>
        <source>Flipped horizontally</source>
        <translation>Horizontal gespiegelt</translation>
    </message>
    <message>
        <source>Flipped vertically</source>
        <translation>Vertikal gespiegelt</translation>
    </message>
    <message>
        <source>Current image size is %1x%2.

ICNS files work best with square images at these sizes:
16x16, 32x32, 48x48, 128x128, 256x256, 512x512, 1024x1024

Plume&apos;s ICNS encoder may have issues with other sizes.

Continue anyway?</source>
        <translation>Die aktuelle Bildgröße ist %1x%2.

ICNS-Dateien funktionieren am besten mit quadratischen Bildern dieser Größen:
16x16, 32x32, 48x48, 128x128, 256x256, 512x512, 1024x1024

Der ICNS-Encoder von Plume kann bei anderen Größen Probleme haben.

Trotzdem fortfahren?</translation>
    </message>
    <message>
        <source>Failed to save ICNS file: %1

Plume&apos;s ICNS encoder has limitations. Try:
1. Resize image to a standard ICNS size (256x256, 512x512, or 1024x1024)
2. Ensure image is square (width = height)
3. Save as PNG and use a dedicated ICNS converter

Alternative: On macOS, use &apos;iconutil&apos; or &apos;sips&apos; command-line tools
On Windows, use a dedicated icon converter tool</source>
        <extracomment>%1 is the error</extracomment>
        <translation>Speichern der ICNS-Datei fehlgeschlagen: %1

Der ICNS-Encoder von Plume hat Einschränkungen. Versuchen Sie:
1. Das Bild auf eine übliche ICNS-Größe bringen (256x256, 512x512 oder 1024x1024)
2. Sicherstellen, dass das Bild quadratisch ist (Breite = Höhe)
3. Als PNG speichern und einen eigenen ICNS-Konverter verwenden

Alternative: Unter macOS die Kommandozeilenwerkzeuge &apos;iconutil&apos; oder &apos;sips&apos; verwenden
Unter Windows einen eigenen Symbolkonverter verwenden</translation>
    </message>
    <message>
        <source>Save as %1</source>
        <translation>Als %1 speichern</translation>
    </message>
    <message>
        <source>ICNS Size Warning</source>
        <translation>ICNS-Größenwarnung</translation>
    </message>
    <message>
        <source>ICNS Save Error</source>
        <translation>ICNS-Speicherfehler</translation>
    </message>
    <message>
        <source>Converted to %1: %2</source>
        <translation>In %1 umgewandelt: %2</translation>
    </message>
    <message>
        <source>convert image</source>
        <translation>Umwandeln des Bildes</translation>
    </message>
    <message>
        <source>Drop one image file to open it</source>
        <translation>Legen Sie eine einzelne Bilddatei ab, um sie zu öffnen</translation>
    </message>
    <message>
        <source>Image Files</source>
        <translation>Bilddateien</translation>
    </message>
    <message>
        <source>All Files (*.*)</source>
        <translation>Alle Dateien (*.*)</translation>
    </message>
    <message>
        <source>Loaded ICO - found %1 sizes, using largest: %2</source>
        <translation>ICO geladen - %1 Größen gefunden, die größte wird verwendet: %2</translation>
    </message>
    <message>
        <source>ICO loaded at %1 (no multi-size data found)</source>
        <translation>ICO mit %1 geladen (keine weiteren Größen gefunden)</translation>
    </message>
    <message>
        <source>Loaded ICNS - selected %1 from %2 frames</source>
        <translation>ICNS geladen - %1 aus %2 Bildern gewählt</translation>
    </message>
    <message>
        <source>%1 (display capped at 512px)</source>
        <extracomment>%1 is the note before, on an icon shown smaller than it is</extracomment>
        <translation>%1 (Anzeige auf 512px begrenzt)</translation>
    </message>
    <message>
        <source>Loaded ICNS at %1 (Plume default)</source>
        <translation>ICNS mit %1 geladen (Vorgabe von Plume)</translation>
    </message>
    <message>
        <source>Loaded ICNS at %1 (default)</source>
        <translation>ICNS mit %1 geladen (Vorgabe)</translation>
    </message>
    <message>
        <source>No next image</source>
        <translation>Kein nächstes Bild</translation>
    </message>
    <message>
        <source>No previous image</source>
        <translation>Kein vorheriges Bild</translation>
    </message>
    <message>
        <source>Open Image</source>
        <translation>Bild öffnen</translation>
    </message>
    <message>
        <source>ICNS Format Error</source>
        <translation>ICNS-Formatfehler</translation>
    </message>
    <message>
        <source>Error opening ICNS file: %1

ICNS support is built into Plume but may have limitations.
Try converting the ICNS to PNG first with another tool, or ensure your
Plume version is up to date: %2</source>
        <extracomment>%1 is the error, %2 the command that updates the program</extracomment>
        <translation>Fehler beim Öffnen der ICNS-Datei: %1

Die ICNS-Unterstützung ist in Plume eingebaut, hat aber womöglich Einschränkungen.
Wandeln Sie die ICNS-Datei zuerst mit einem anderen Werkzeug in PNG um, oder bringen Sie
Plume auf den neuesten Stand: %2</translation>
    </message>
    <message>
        <source>open image</source>
        <translation>Öffnen des Bildes</translation>
    </message>
    <message>
        <source>Clear List</source>
        <translation>Liste leeren</translation>
    </message>
    <message>
        <source>No image to save</source>
        <translation>Kein Bild zum Speichern</translation>
    </message>
    <message>
        <source>Saved: %1</source>
        <translation>Gespeichert: %1</translation>
    </message>
    <message>
        <source>save image</source>
        <translation>Speichern des Bildes</translation>
    </message>
    <message>
        <source>Save Image As</source>
        <translation>Bild speichern unter</translation>
    </message>
</context>
<context>
    <name>ResizeDialog</name>
    <message>
        <source>Aspect Ratio: Locked</source>
        <translation>Seitenverhältnis: fest</translation>
    </message>
    <message>
        <source>Aspect Ratio: Unlocked</source>
        <translation>Seitenverhältnis: frei</translation>
    </message>
    <message>
        <source>Resize Image</source>
        <translation>Bildgröße ändern</translation>
    </message>
    <message>
        <source>Width in pixels</source>
        <translation>Breite in Pixeln</translation>
    </message>
    <message>
        <source>Width (px):</source>
        <translation>Breite (px):</translation>
    </message>
    <message>
        <source>Height in pixels</source>
        <translation>Höhe in Pixeln</translation>
    </message>
    <message>
        <source>Height (px):</source>
        <translation>Höhe (px):</translation>
    </message>
</context>
<context>
    <name>Splash</name>
    <message>
        <source>Initializing...</source>
        <translation>Initialisierung...</translation>
    </message>
    <message>
        <source>Loading components...</source>
        <translation>Komponenten werden geladen...</translation>
    </message>
    <message>
        <source>Almost ready...</source>
        <translation>Fast fertig...</translation>
    </message>
</context>
</TS>
