<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de_DE">
<context>
    <name>Command</name>
    <message>
        <source>File</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Edit</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Rotate</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Flip</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>View</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Help</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Open...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Open</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Open an image</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Open Recent</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Save</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Save As...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Close Image</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Close</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Close the image</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Exit</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Undo</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Redo</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Rotate 90° Clockwise</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Rotate 90° clockwise</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Rotate 90° Counter-Clockwise</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Rotate 180°</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Flip Horizontal</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Flip H</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Flip horizontally</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Flip Vertical</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Resize...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Resize</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Resize the image</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Crop...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Crop</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Crop the image</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Change DPI...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>DPI</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Change the resolution (DPI)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Convert Format...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Convert</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Convert to another format</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Next Image</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Previous Image</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Image Information</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Info</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Image information</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>About</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 (%2)</source>
        <comment>a button&apos;s tip and its shortcut</comment>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>ConvertDialog</name>
    <message>
        <source>Convert Image Format</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Convert to</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Convert to:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Quality Settings</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Quality</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Quality (1-100):</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>CropDialog</name>
    <message>
        <source>Crop Area: %1 x %2 pixels (X: %3, Y: %4) - Original Image Coordinates</source>
        <extracomment>width, height, left and top of the selection</extracomment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Crop Image</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Drag the handles to adjust the crop area</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Picture</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Crop area</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>CropWidget</name>
    <message>
        <source>Crop selection</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>DPIDialog</name>
    <message>
        <source>Resample Image (change pixel dimensions)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Change DPI</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>DPI X</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>DPI Y</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>DPI X:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>DPI Y:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Presets:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Preset %1 DPI</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Resample Image</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The stored resolution is unusable, so pixel sizes cannot be scaled from it</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Preview</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>the new size rounds to 0 pixels</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>the new size is over the limit of %1 pixels</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Current: %1%2%3 pixels at %4%2%5 DPI</source>
        <extracomment>%1 and %3 are the width and height, %4 and %5 the resolution, %2 the sign ×</extracomment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source> (unusable: resampling is off)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&lt;i&gt;Note: Pixel count will change, similar to Photoshop&apos;s &apos;Resample&apos;&lt;/i&gt;</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&lt;b&gt;Cannot resample:&lt;/b&gt; %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&lt;b&gt;With Resampling:&lt;/b&gt;&lt;br&gt;New dimensions: %1%2%3 pixels&lt;br&gt;Physical print size: %4%2%5 inches (unchanged)&lt;br&gt;DPI: %6&lt;br&gt;%7</source>
        <extracomment>%1×%3 the new pixel size, %4×%5 the print size in inches, %6 the resolution, %7 a note; %2 is the sign ×</extracomment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&lt;b&gt;Without Resampling:&lt;/b&gt;&lt;br&gt;Dimensions: %1%2%3 pixels (unchanged)&lt;br&gt;Physical print size: %4%2%5 inches&lt;br&gt;DPI: %6&lt;br&gt;&lt;i&gt;Note: Only metadata changes, pixels stay the same&lt;/i&gt;</source>
        <extracomment>%1×%3 the pixel size, %4×%5 the print size in inches, %6 the resolution; %2 is the sign ×</extracomment>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>DialogButtons</name>
    <message>
        <source>OK</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>ImageInfoDialog</name>
    <message>
        <source>Image Information</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Image Details</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Filename:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Location:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>File Size:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Dimensions:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 × %2 pixels</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Aspect Ratio:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Format:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Color Mode:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>DPI:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Total Pixels:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>JPEG Quality:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Compression:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>undefined</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 bytes</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 KB</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 MB</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Unavailable (file not found)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 Megapixels</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>1-bit pixels, black and white</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Grayscale (8-bit)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Palette mode (8-bit)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>True Color (24-bit)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>True Color with Alpha (32-bit)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>CMYK (32-bit)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>YCbCr (24-bit)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>LAB (24-bit)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>HSV (24-bit)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Integer pixels (32-bit)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Floating point pixels (32-bit)</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>Quillmere</name>
    <message>
        <source>About %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1
Version %2
By %3

A small image converter and editor.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Warning</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Error</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Failed to %1:</source>
        <extracomment>%1 is what failed, as the command words it: &quot;open image&quot;, &quot;change DPI&quot;</extracomment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Picture</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Ready</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Nothing to undo</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Undo</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Nothing to redo</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Redo</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Close Image</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Close the current image? Any unsaved changes will be lost.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 bytes</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Unknown</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 | %2x%3 | %4 | %5 | DPI: %6</source>
        <extracomment>the file name, width, height, pixel mode, format and resolution</extracomment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 x %2 · %3</source>
        <extracomment>width, height and pixel mode</extracomment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source> · %1 %</source>
        <extracomment>the zoom in percent after the image facts</extracomment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>No image loaded</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>crop image</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Cropped to %1x%2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>change DPI</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>DPI metadata changed to %1 (save file to persist)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Cannot resample: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Resampling to %1...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Resampled to %1 at %2 DPI</source>
        <extracomment>the new pixel size and the new resolution, both as &quot;W×H&quot;</extracomment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>resize image</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Resized to %1x%2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>rotate image</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Rotated %1°</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>flip image</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Flipped horizontally</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Flipped vertically</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Current image size is %1x%2.

ICNS files work best with square images at these sizes:
16x16, 32x32, 48x48, 128x128, 256x256, 512x512, 1024x1024

Plume&apos;s ICNS encoder may have issues with other sizes.

Continue anyway?</source>
        <translation type="unfinished"></translation>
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
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Save as %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>ICNS Size Warning</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>ICNS Save Error</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Converted to %1: %2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>convert image</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Drop one image file to open it</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Image Files</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>All Files (*.*)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Loaded ICO - found %1 sizes, using largest: %2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>ICO loaded at %1 (no multi-size data found)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Loaded ICNS - selected %1 from %2 frames</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 (display capped at 512px)</source>
        <extracomment>%1 is the note before, on an icon shown smaller than it is</extracomment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Loaded ICNS at %1 (Plume default)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Loaded ICNS at %1 (default)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>No next image</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>No previous image</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Open Image</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>ICNS Format Error</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Error opening ICNS file: %1

ICNS support is built into Plume but may have limitations.
Try converting the ICNS to PNG first with another tool, or ensure your
Plume version is up to date: %2</source>
        <extracomment>%1 is the error, %2 the command that updates the program</extracomment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>open image</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Clear List</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>No image to save</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Saved: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>save image</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Save Image As</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>ResizeDialog</name>
    <message>
        <source>Aspect Ratio: Locked</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Aspect Ratio: Unlocked</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Resize Image</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Width in pixels</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Width (px):</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Height in pixels</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Height (px):</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>Splash</name>
    <message>
        <source>Initializing...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Loading components...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Almost ready...</source>
        <translation type="unfinished"></translation>
    </message>
</context>
</TS>
