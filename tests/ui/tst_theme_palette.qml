import QtQuick
import QtTest
import Zarnik

TestCase {
    name: "ThemePalette"

    function hex(c) {
        c = Qt.color(c)
        function h(v) { var s = Math.round(v * 255).toString(16).toUpperCase(); return s.length < 2 ? "0" + s : s }
        var out = "#" + h(c.r) + h(c.g) + h(c.b)
        return Math.round(c.a * 255) === 255 ? out : out + h(c.a)
    }

    function cleanup() { ThemePalette.themeFactor = 1.0 }

    function test_mix_data() {
        return [
            { tag: "dark end", a: "#F4F4EE", b: "#20221F", w: 1, want: "#F4F4EE" },
            { tag: "light end", a: "#F4F4EE", b: "#20221F", w: 0, want: "#20221F" },
            { tag: "halfway text", a: "#F4F4EE", b: "#20221F", w: 0.5, want: "#8A8B86" },
            { tag: "above one clamps", a: "#F4F4EE", b: "#20221F", w: 1.7, want: "#F4F4EE" },
            { tag: "below zero clamps", a: "#F4F4EE", b: "#20221F", w: -3, want: "#20221F" },
            { tag: "transparent side", a: "#000000", b: "#00FFFFFF", w: 0.5, want: "#0000007F" },
            { tag: "shade dark", a: "#F4F4EE", b: "#222325", w: 0.025, want: "#27282A" },
            { tag: "shade light", a: "#20221F", b: "#FAFAF6", w: 0.025, want: "#F5F5F1" }
        ]
    }

    // Qt writes #AARRGGBB; the tests write #RRGGBBAA, so the transparent case is given in Qt's order.
    function test_mix(data) {
        compare(hex(ThemePalette.mix(data.a, data.b, data.w)), data.want)
    }

    function test_opacity_data() {
        return [
            { tag: "0.025", x: 0.025, alpha: 6 },
            { tag: "0.13", x: 0.13, alpha: 33 },
            { tag: "0.7", x: 0.7, alpha: 178 },
            { tag: "0.8", x: 0.8, alpha: 204 },
            { tag: "clamped high", x: 4, alpha: 255 },
            { tag: "clamped low", x: -1, alpha: 0 }
        ]
    }

    function test_opacity(data) {
        var c = ThemePalette.withOpacity("#3D3F41", data.x)
        compare(Math.round(c.a * 255), data.alpha)
        compare(hex(Qt.rgba(c.r, c.g, c.b, 1)), "#3D3F41")
    }

    function test_roles_follow_factor_data() {
        return [
            { tag: "dark", f: 1, text: "#F4F4EE", surface: "#222325", accent: "#A6B1FF", shade: "#27282A" },
            { tag: "light", f: 0, text: "#20221F", surface: "#FAFAF6", accent: "#3049E8", shade: "#F5F5F1" }
        ]
    }

    function test_roles_follow_factor(data) {
        ThemePalette.themeFactor = data.f
        compare(hex(ThemePalette.text), data.text)
        compare(hex(ThemePalette.surface), data.surface)
        compare(hex(ThemePalette.accent), data.accent)
        compare(hex(ThemePalette.shade), data.shade)
        compare(hex(ThemePalette.hoverFill), data.shade)
        compare(Math.round(ThemePalette.hoverOverlay.a * 255), 6)
        compare(Math.round(ThemePalette.separatorLine.a * 255), 178)
        compare(ThemePalette.darkFactor, data.f)
    }

    function test_intermediate_factor() {
        ThemePalette.darkFactor = 0.5
        compare(ThemePalette.themeFactor, 0.5)
        compare(hex(ThemePalette.text), "#8A8B86")
    }
}
