pragma Singleton
import QtQuick

// Path builders for the window's drawn shapes.
QtObject {
    // The sweep under the wave, cut to the circle of diameter d it lies in: the top edge follows
    // the wave (scaled from its 100 x 110 box to d x sweepHeight, placed at top) and the circle,
    // the bottom edge the lower half of the circle. Drawn this way because clip is rectangular.
    // Both edges are sampled at the same x, denser towards the sides where the circle turns, so
    // where the wave lies below the circle the two edges meet exactly and leave no sliver; when
    // the whole wave lies below it the path is empty. The circle is a pixel wider than the
    // face, so the face's smoothed rim does not show as a light seam around the wave.
    function sweepPath(phase, top, d, sweepHeight) {
        var s = Math.sin(phase)
        var sx = d / 100, sy = sweepHeight / 110
        var c = d / 2
        var r = c + 1
        var n = 96
        var xs = new Array(n + 1)
        var tops = new Array(n + 1)
        var bottoms = new Array(n + 1)
        var open = false
        for (var i = 0; i <= n; ++i) {
            var x = c - r * Math.cos(Math.PI * i / n)
            // the wave's curve parameter at x: its x runs 105 t - 5 t^3 across the box
            var bx = x / sx
            var t = bx / 100
            for (var k = 0; k < 6; ++k)
                t -= (105 * t - 5 * t * t * t - bx) / (105 - 15 * t * t)
            t = Math.max(0, Math.min(1, t))
            var u = 1 - t
            var by = u * u * u * 3 + 3 * u * u * t * (3 + 3 * s) + 3 * u * t * t * (3 - 3 * s) + t * t * t * 3
            var h = Math.sqrt(Math.max(0, r * r - (x - c) * (x - c)))
            var y = Math.max(c - h, Math.min(c + h, top + by * sy))
            xs[i] = x
            tops[i] = y
            bottoms[i] = c + h
            if (y < c + h - 1e-6)
                open = true
        }
        if (!open)
            return ""
        var out = ""
        for (var a = 0; a <= n; ++a)
            out += (a === 0 ? "M" : " L") + xs[a].toFixed(3) + " " + tops[a].toFixed(3)
        for (var b = n; b >= 0; --b)
            out += " L" + xs[b].toFixed(3) + " " + bottoms[b].toFixed(3)
        return out + " Z"
    }
}
