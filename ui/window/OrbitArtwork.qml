pragma Singleton
import QtQuick

// Simple app-logo drawings for the orbit, 64-unit boxes: a base shape and a mark on it.
QtObject {
    readonly property string disc: "M62 32 A30 30 0 1 1 2 32 A30 30 0 1 1 62 32 Z"
    readonly property string rounded: "M16 4 H48 A12 12 0 0 1 60 16 V48 A12 12 0 0 1 48 60 H16 A12 12 0 0 1 4 48 V16 A12 12 0 0 1 16 4 Z"

    function baseColor(kind, text) {
        switch (kind) {
        case 0: return "#7280FF"
        case 1: return "#F48120"
        case 2: return text
        case 3: return "#16B364"
        case 4: return text
        case 5: return "#FF4545"
        case 6: return "#2AABEE"
        default: return "#A970FF"
        }
    }
    function markColor(kind, text) {
        switch (kind) {
        case 1: return "#FAAD3F"
        case 2: case 4: return "transparent"
        case 3: return "#3186FF"
        default: return "white"
        }
    }
    function basePath(kind) {
        switch (kind) {
        case 0: return rounded
        case 1: return "M18 46 A12 12 0 0 1 20 22 A16 16 0 0 1 50 26 A10 10 0 0 1 48 46 Z"
        case 2: return "M32 6 L58 52 H6 Z"
        case 4: return "M10 10 H54 V54 H10 Z M20 20 V44 H44 V20 Z"
        case 5: return rounded
        default: return disc
        }
    }
    function markPath(kind) {
        switch (kind) {
        case 0: return "M20 22 H44 V28 H20 Z M20 36 H36 V42 H20 Z"
        case 1: return "M30 46 A10 10 0 0 1 44 34 A8 8 0 0 1 50 46 Z"
        case 3: return "M32 14 A18 18 0 0 1 50 32 H32 Z"
        case 5: return "M26 20 L46 32 L26 44 Z"
        case 6: return "M14 31 L48 18 L42 48 L32 40 L26 46 L26 37 L42 24 L22 35 Z"
        case 2: case 4: return ""
        default: return "M32 16 L36 28 H48 L38 36 L42 48 L32 40 L22 48 L26 36 L16 28 H28 Z"
        }
    }
}
