pragma Singleton
import QtQuick

// The window's theme record. The main window owns and animates themeFactor (1 dark, 0 light);
// widgets only read it. Every themed colour is pair(dark, light), re-evaluated when the factor moves.
QtObject {
    id: palette

    property bool darkScheme: true
    property real themeFactor: 1.0
    // Other parts of the window call the same factor darkFactor.
    property alias darkFactor: palette.themeFactor

    function f32(x) { return Math.fround(x) }

    // Byte value of a colour channel held by a QML color.
    function byteOf(v) { return Math.round(v * 255) }

    // Half rounds down, anything above one half rounds up; then clamped to 0..255.
    function toByte(v) {
        var x = f32(Math.min(Math.max(v, 0), 1) * 255)
        var fl = Math.floor(x)
        var r = (x - fl > 0.5) ? fl + 1 : fl
        return Math.min(Math.max(r, 0), 255)
    }

    // Blend of a and b, a weighted by w, with the alpha-weighted channel correction.
    function mix(a, b, w) {
        a = Qt.color(a)
        b = Qt.color(b)
        w = f32(Math.min(Math.max(Number(w), 0), 1))
        if (isNaN(w))
            w = 0
        var aa = f32(byteOf(a.a) / 255), ba = f32(byteOf(b.a) / 255)
        var n = f32(2 * w - 1)
        var da = f32(aa - ba)
        var nd = f32(n * da)
        var c = (nd === -1) ? n : f32(f32(n + da) / f32(1 + nd))
        var k = f32(f32(c + 1) / 2)
        function ch(x, y) { return f32(f32(f32(x / 255) * k) + f32(f32(y / 255) * f32(1 - k))) }
        var r = ch(byteOf(a.r), byteOf(b.r))
        var g = ch(byteOf(a.g), byteOf(b.g))
        var bl = ch(byteOf(a.b), byteOf(b.b))
        var al = f32(f32(aa * w) + f32(ba * f32(1 - w)))
        return Qt.rgba(toByte(r) / 255, toByte(g) / 255, toByte(bl) / 255, toByte(al) / 255)
    }

    // c with its alpha replaced by x (0..1).
    function withOpacity(c, x) {
        c = Qt.color(c)
        var al = toByte(Number(x))
        return Qt.rgba(byteOf(c.r) / 255, byteOf(c.g) / 255, byteOf(c.b) / 255, al / 255)
    }

    // A themed colour at the current factor.
    function pair(dark, light) { return mix(dark, light, themeFactor) }

    // Colour roles.
    readonly property color text: pair("#F4F4EE", "#20221F")
    readonly property color surface: pair("#222325", "#FAFAF6")
    readonly property color muted: pair("#B0B3B8", "#65695F")
    readonly property color accent: pair("#A6B1FF", "#3049E8")
    readonly property color accentTint: pair("#292E46", "#E6E9FC")
    readonly property color separator: pair("#3D3F41", "#D8DAD2")
    readonly property color green: pair("#61C56F", "#409B51")
    readonly property color grey: pair("#64686D", "#777C80")
    readonly property color successSurface: pair("#35564A", "#D5EDDF")
    readonly property color successText: pair("#DDF5E8", "#23513C")
    readonly property color dialogSurface: pair("#191A1C", "#F6F6F0")
    readonly property color warning: pair("#FFDC76", "#8B6200")
    readonly property color danger: pair("#FFA38D", "#AF3527")
    readonly property color errorText: pair("#FFE3DC", "#852B21")
    readonly property color errorSurface: pair("#663631", "#F5D9D4")
    readonly property color sectionHeading: pair("#8B8B8B", "#63675E")
    readonly property color connectFill: pair("#202538", "#DDE2F8")

    // Derived colours.
    readonly property color shade: mix(text, surface, 0.025)
    readonly property alias hoverFill: palette.shade
    readonly property color hoverOverlay: withOpacity(text, 0.025)
    readonly property color separatorLine: withOpacity(separator, 0.7)

    // Fixed colours shared by several widgets.
    readonly property color selectionForeground: "#FFFFFF"
    readonly property color selectionBackground: "#3049E8"
}
