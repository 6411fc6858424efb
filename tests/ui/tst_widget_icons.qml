import QtQuick
import QtTest
import Zarnik

// The icons on the software scene graph: smooth edges in the light and the dark theme's
// colours, and a drawing that is painted again only when its colour or size changes.
TestCase {
    id: tc
    name: "WidgetIcons"
    width: 200
    height: 200
    visible: true
    when: windowShown

    Rectangle {
        id: paper
        anchors.fill: parent
        color: "#FFFFFF"
    }

    Component {
        id: iconComponent
        StrokeIcon { x: 10.25; y: 10.5; width: 48; height: 48; name: "globe" }
    }

    // A grab syncs and draws the scene as it is now, however busy the machine.
    function drawn() { grabImage(tc) }
    function channels(c) { return [Math.round(c.r * 255), Math.round(c.g * 255), Math.round(c.b * 255)] }
    function dist(a, b) { return Math.max(Math.abs(a[0] - b[0]), Math.abs(a[1] - b[1]), Math.abs(a[2] - b[2])) }

    // Pixels of the icon's box near its colour ("ink"), clear blends of it with the paper
    // ("edge"), and pairs of neighbours that go from paper straight to ink ("steps").
    function coverage(icon) {
        var img = grabImage(tc)
        var ink = channels(icon.color), back = channels(paper.color)
        var x0 = Math.floor(icon.x), y0 = Math.floor(icon.y)
        var w = Math.ceil(icon.x + icon.width) - x0, h = Math.ceil(icon.y + icon.height) - y0
        var kind = []   // per pixel: 1 ink, 0.5 edge, 0 paper, -1 neither
        var out = { ink: 0, edge: 0, steps: 0 }
        for (var y = 0; y < h; ++y)
            for (var x = 0; x < w; ++x) {
                var c = [img.red(x0 + x, y0 + y), img.green(x0 + x, y0 + y), img.blue(x0 + x, y0 + y)]
                var best = 1e9, at = 0
                for (var i = 0; i <= 32; ++i) {
                    var t = i / 32
                    var d = dist(c, [ink[0] * t + back[0] * (1 - t), ink[1] * t + back[1] * (1 - t), ink[2] * t + back[2] * (1 - t)])
                    if (d < best) { best = d; at = t }
                }
                var k = best > 12 ? -1 : at >= 0.85 ? 1 : at >= 0.15 ? 0.5 : 0
                kind.push(k)
                if (k === 1)
                    ++out.ink
                else if (k === 0.5)
                    ++out.edge
            }
        for (var j = 0; j < kind.length; ++j) {
            var right = (j % w) + 1 < w ? kind[j + 1] : -1, down = j + w < kind.length ? kind[j + w] : -1
            if (kind[j] === 1 && (right === 0 || down === 0) || kind[j] === 0 && (right === 1 || down === 1))
                ++out.steps
        }
        return out
    }

    function test_edges_are_smooth_data() {
        // the text colour of either theme, on its own page colour
        return [
            { tag: "light", ink: "#20221F", page: "#F4F4EE" },
            { tag: "dark", ink: "#F4F4EE", page: "#171815" }
        ]
    }
    function test_edges_are_smooth(data) {
        paper.color = data.page
        var icon = createTemporaryObject(iconComponent, tc, { color: data.ink })
        var names = ["globe", "chevron-right", "x", "nav-settings", "apple", "check-circle"]
        for (var n = 0; n < names.length; ++n) {
            icon.name = names[n]
            drawn()
            var cov = coverage(icon)
            verify(cov.ink > 10, names[n] + ": no ink, " + JSON.stringify(cov))
            verify(cov.edge >= cov.steps, names[n] + ": hard edges, " + JSON.stringify(cov))
        }
    }

    // Frames, moves and a turn reuse the drawing; a colour, a size or another icon paint it again.
    function test_painted_only_when_it_changes() {
        var icon = createTemporaryObject(iconComponent, tc, { color: "#20221F" })
        var art = findChild(icon, "art")
        verify(art !== null, "the icon's drawing")
        drawn()
        compare(art.paints, 1)
        for (var i = 0; i < 5; ++i) {
            icon.x += 3.5
            icon.rotation += 20
            icon.opacity = 0.5 + 0.1 * i
            drawn()
        }
        compare(art.paints, 1, "painted again while it only moved")
        icon.color = "#F4F4EE"
        drawn()
        compare(art.paints, 2)
        icon.width = 40
        icon.height = 40
        drawn()
        compare(art.paints, 3)
        icon.name = "x"
        drawn()
        compare(art.paints, 4)
        icon.color = "#F4F4EE"   // the same again
        drawn()
        compare(art.paints, 4)
    }
}
