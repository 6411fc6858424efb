pragma Singleton
import QtQuick

// Path builders for the window's drawn shapes.
QtObject {
    // The sweep under the wave, cut to the circle of diameter d it lies in: the top edge follows
    // the wave (scaled from its 100 x 110 box to d x sweepHeight, placed at top) and the circle,
    // the bottom edge the lower half of the circle. Drawn this way because clip is rectangular.
    function sweepPath(phase, top, d, sweepHeight) {
        var s = Math.sin(phase)
        var sx = d / 100, sy = sweepHeight / 110
        var r = d / 2
        var n = 48
        var out = ""
        for (var i = 0; i <= n; ++i) {
            var t = i / n, u = 1 - t
            var bx = 3 * u * u * t * 35 + 3 * u * t * t * 70 + t * t * t * 100
            var by = u * u * u * 3 + 3 * u * u * t * (3 + 3 * s) + 3 * u * t * t * (3 - 3 * s) + t * t * t * 3
            var x = bx * sx
            var y = top + by * sy
            var h = Math.sqrt(Math.max(0, r * r - (x - r) * (x - r)))
            y = Math.max(r - h, Math.min(r + h, y))
            out += (i === 0 ? "M" : " L") + x.toFixed(3) + " " + y.toFixed(3)
        }
        for (var k = n; k >= 0; --k) {
            var xb = d * k / n
            var hb = Math.sqrt(Math.max(0, r * r - (xb - r) * (xb - r)))
            out += " L" + xb.toFixed(3) + " " + (r + hb).toFixed(3)
        }
        return out + " Z"
    }
}
