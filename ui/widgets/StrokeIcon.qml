import QtQuick
import QtQuick.Shapes

// A named icon drawn with shapes on a 24-unit canvas (stroke width 2, round caps and joins),
// scaled to the item's size and painted in one colour, so it renders on every backend.
Item {
    id: icon

    property string name: ""
    property color color: "#000000"
    readonly property bool known: icons[name] !== undefined
    implicitWidth: 24
    implicitHeight: 24

    readonly property var icons: ({
        "person": { s: "M16 8 A4 4 0 1 1 8 8 A4 4 0 1 1 16 8 M4 21 A8 8 0 0 1 20 21" },
        "link": { s: "M10 13 A5 5 0 0 0 17.5 13.5 L20.5 10.5 A5 5 0 0 0 13.5 3.5 L12 5 M14 11 A5 5 0 0 0 6.5 10.5 L3.5 13.5 A5 5 0 0 0 10.5 20.5 L12 19" },
        "plus": { s: "M12 5 L12 19 M5 12 L19 12" },
        "copy": { s: "M11 9 L19 9 Q21 9 21 11 L21 19 Q21 21 19 21 L11 21 Q9 21 9 19 L9 11 Q9 9 11 9 Z M5 15 Q3 15 3 13 L3 5 Q3 3 5 3 L13 3 Q15 3 15 5" },
        "x": { s: "M6 6 L18 18 M18 6 L6 18" },
        "arrow-left": { s: "M19 12 L5 12 M12 19 L5 12 L12 5" },
        "paper-plane": { s: "M22 2 L11 13 M22 2 L15 22 L11 13 L2 9 Z" },
        "globe": { s: "M22 12 A10 10 0 1 1 2 12 A10 10 0 1 1 22 12 M12 2 Q6.5 12 12 22 Q17.5 12 12 2 M2 12 L22 12" },
        "padlock": { s: "M5 11 L19 11 Q21 11 21 13 L21 20 Q21 22 19 22 L5 22 Q3 22 3 20 L3 13 Q3 11 5 11 Z M7 11 L7 7 A5 5 0 0 1 17 7 L17 11" },
        "trash": { s: "M3 6 L21 6 M8 6 L8 4 Q8 2 10 2 L14 2 Q16 2 16 4 L16 6 M19 6 L18 20 Q18 22 16 22 L8 22 Q6 22 6 20 L5 6 M10 11 L10 17 M14 11 L14 17" },
        "log-out": { s: "M9 21 L5 21 Q3 21 3 19 L3 5 Q3 3 5 3 L9 3 M16 17 L21 12 L16 7 M21 12 L9 12" },
        "power": { s: "M12 2 L12 12 M18.36 6.64 A9 9 0 1 1 5.64 6.64" },
        "shield-check": { s: "M12 22 Q20 18 20 12 L20 5 L12 2 L4 5 L4 12 Q4 18 12 22 Z M9 12 L11 14 L15 10" },
        "orbit": { s: "M13.5 12 A1.5 1.5 0 1 1 10.5 12 A1.5 1.5 0 1 1 13.5 12 M19.79 7.5 A9 4 -30 1 1 4.21 16.5 A9 4 -30 1 1 19.79 7.5" },
        "signal": { s: "M4 20 L4 16 M9 20 L9 12 M14 20 L14 8 M19 20 L19 4" },
        "clock": { s: "M22 12 A10 10 0 1 1 2 12 A10 10 0 1 1 22 12 M12 6 L12 12 L16 14" },
        "chevron-right": { s: "M9 18 L15 12 L9 6" },
        "check-circle": { s: "M21 12 A9 9 0 1 1 3 12 A9 9 0 1 1 21 12 M8 12 L11 15 L16 9" },
        "refresh": { s: "M21 12 A9 9 0 0 1 5.64 18.36 M3 12 A9 9 0 0 1 18.36 5.64 M18.36 1.64 L18.36 5.64 L14.36 5.64 M5.64 22.36 L5.64 18.36 L9.64 18.36" },
        "bolt": { s: "M13 2 L4 14 L12 14 L11 22 L20 10 L12 10 Z" },
        "arc": { s: "M21 12 A9 9 0 1 1 14.78 3.44" },
        "monitor": { s: "M4 3 L20 3 Q22 3 22 5 L22 15 Q22 17 20 17 L4 17 Q2 17 2 15 L2 5 Q2 3 4 3 Z M8 21 L16 21 M12 17 L12 21" },
        "phone": { s: "M7 2 L17 2 Q19 2 19 4 L19 20 Q19 22 17 22 L7 22 Q5 22 5 20 L5 4 Q5 2 7 2 Z M12 18 L12.01 18" },
        "tablet": { s: "M6 2 L18 2 Q20 2 20 4 L20 20 Q20 22 18 22 L6 22 Q4 22 4 20 L4 4 Q4 2 6 2 Z M10 18 L14 18" },
        "tv": { s: "M4 4 L20 4 Q22 4 22 6 L22 15 Q22 17 20 17 L4 17 Q2 17 2 15 L2 6 Q2 4 4 4 Z M8 17 L7 20 M16 17 L17 20" },
        "windows": { f: "M3 3 L11 3 L11 11 L3 11 Z M13 3 L21 3 L21 11 L13 11 Z M3 13 L11 13 L11 21 L3 21 Z M13 13 L21 13 L21 21 L13 21 Z" },
        "android": { s: "M7.5 9 L5.5 5.5 M16.5 9 L18.5 5.5",
                     f: "M3 18 A9 9 0 0 1 21 18 Z M9.5 14 A1.2 1.2 0 1 1 7.1 14 A1.2 1.2 0 1 1 9.5 14 Z M16.9 14 A1.2 1.2 0 1 1 14.5 14 A1.2 1.2 0 1 1 16.9 14 Z" },
        "android-tv": { s: "M4 4 L20 4 Q22 4 22 6 L22 15 Q22 17 20 17 L4 17 Q2 17 2 15 L2 6 Q2 4 4 4 Z M8 17 L7 20 M16 17 L17 20 M10 9.5 L9 8 M14 9.5 L15 8",
                        f: "M7.5 14 A4.5 4.5 0 0 1 16.5 14 Z" },
        "apple": { f: "M12 7 C10 5.5 6.5 5.5 5 8.5 C3.5 11.5 5 17 7.5 19.5 C9 21 10 20.5 12 20 C14 20.5 15 21 16.5 19.5 C18 18 19 15.5 19.5 14 C17.5 13 16.5 10.5 18.5 8.5 C17 6 14 5.5 12 7 Z M12 6 C12 4 13.5 2.5 15.5 2.5 C15.5 4.5 14 6 12 6 Z" },
        "apple-tv": { s: "M14 8 L14 15.5 Q14 17 15.5 17 M12.5 11 L16 11 M17.5 11 L19.75 17 L22 11",
                      f: "M5.2 8.7 C4 7.8 1.9 7.8 1 9.6 C0.1 11.4 1 14.7 2.5 16.2 C3.4 17.1 4 16.8 5.2 16.5 C6.4 16.8 7 17.1 7.9 16.2 C8.8 15.3 9.4 13.8 9.7 12.9 C8.5 12.3 7.9 10.8 9.1 9.6 C8.2 8.1 6.4 7.8 5.2 8.7 Z M5.2 8.1 C5.2 6.9 6.1 6 7.3 6 C7.3 7.2 6.4 8.1 5.2 8.1 Z" },
        "ubuntu": { s: "M18 12 A6 6 0 1 1 6 12 A6 6 0 1 1 18 12",
                    f: "M22.5 12 A2.3 2.3 0 1 1 17.9 12 A2.3 2.3 0 1 1 22.5 12 Z M9.1 4.6 A2.3 2.3 0 1 1 4.5 4.6 A2.3 2.3 0 1 1 9.1 4.6 Z M9.1 19.4 A2.3 2.3 0 1 1 4.5 19.4 A2.3 2.3 0 1 1 9.1 19.4 Z" },
        "linux": { f: "M12 2 C9 2 8 5 8 8 C8 11 5 14 5 18 C5 21 8 22 12 22 C16 22 19 21 19 18 C19 14 16 11 16 8 C16 5 15 2 12 2 Z M11 7 A1 1 0 1 1 9 7 A1 1 0 1 1 11 7 Z M15 7 A1 1 0 1 1 13 7 A1 1 0 1 1 15 7 Z M12 12 C10 12 8.5 15 8.5 17.5 C8.5 19.5 10 20.5 12 20.5 C14 20.5 15.5 19.5 15.5 17.5 C15.5 15 14 12 12 12 Z" },
        "home": { s: "M3 11 L12 3 L21 11 M5 9.5 L5 20 L19 20 L19 9.5" },
        "subscription": { s: "M4 5 L20 5 Q22 5 22 7 L22 17 Q22 19 20 19 L4 19 Q2 19 2 17 L2 7 Q2 5 4 5 Z M2 10 L22 10" },
        "apps": { s: "M4 3 L9 3 Q10 3 10 4 L10 9 Q10 10 9 10 L4 10 Q3 10 3 9 L3 4 Q3 3 4 3 Z M15 3 L20 3 Q21 3 21 4 L21 9 Q21 10 20 10 L15 10 Q14 10 14 9 L14 4 Q14 3 15 3 Z M4 14 L9 14 Q10 14 10 15 L10 20 Q10 21 9 21 L4 21 Q3 21 3 20 L3 15 Q3 14 4 14 Z M15 14 L20 14 Q21 14 21 15 L21 20 Q21 21 20 21 L15 21 Q14 21 14 20 L14 15 Q14 14 15 14 Z" },
        "support": { s: "M21 12 Q21 19 12 19 Q10 19 8 18.5 L3 20 L4.5 16 Q3 14 3 12 Q3 5 12 5 Q21 5 21 12 Z" },
        "settings": { s: "M15 12 A3 3 0 1 1 9 12 A3 3 0 1 1 15 12 M12 2 L12 5 M12 19 L12 22 M2 12 L5 12 M19 12 L22 12 M4.93 4.93 L7.05 7.05 M16.95 16.95 L19.07 19.07 M4.93 19.07 L7.05 16.95 M16.95 7.05 L19.07 4.93" },
        "help": { s: "M22 12 A10 10 0 1 1 2 12 A10 10 0 1 1 22 12 M9.1 9 A3 3 0 0 1 14.9 10 Q14.9 12 12 13 L12 14 M12 17 L12.01 17" },
        "info": { s: "M22 12 A10 10 0 1 1 2 12 A10 10 0 1 1 22 12 M12 16 L12 12 M12 8 L12.01 8" },
        "logs": { s: "M8 6 L21 6 M8 12 L21 12 M8 18 L21 18 M3 6 L3.01 6 M3 12 L3.01 12 M3 18 L3.01 18" },
        // The sidebar's own set; w is the stroke width where it is not 2.
        "nav-home": { w: 1.8, s: "M3 10.5 L12 3 L21 10.5 M5 9 L5 19.5 Q5 21 6.5 21 L17.5 21 Q19 21 19 19.5 L19 9 M10 21 L10 15.5 Q10 14.5 11 14.5 L13 14.5 Q14 14.5 14 15.5 L14 21" },
        "nav-subscription": { w: 1.8, s: "M4 5 L20 5 Q22 5 22 7 L22 17 Q22 19 20 19 L4 19 Q2 19 2 17 L2 7 Q2 5 4 5 Z M2 10 L22 10" },
        "nav-apps": { s: "M5 4 L19 4 Q21 4 21 6 L21 18 Q21 20 19 20 L5 20 Q3 20 3 18 L3 6 Q3 4 5 4 Z M3 9 L21 9 M6.5 6.5 L6.51 6.5 M9.5 6.5 L9.51 6.5" },
        "nav-support": { s: "M3 15 L3 12 A9 9 0 0 1 21 12 L21 15 M4.5 13 L5.5 13 Q7 13 7 14.5 L7 17.5 Q7 19 5.5 19 L4.5 19 Q3 19 3 17.5 L3 14.5 Q3 13 4.5 13 Z M18.5 13 L19.5 13 Q21 13 21 14.5 L21 17.5 Q21 19 19.5 19 L18.5 19 Q17 19 17 17.5 L17 14.5 Q17 13 18.5 13 Z M19 19 Q19 21.5 15.5 21.5 L13 21.5" },
        "nav-settings": { w: 1.8, s: "M3 6 L13 6 M17 6 L21 6 M13 6 A2 2 0 1 1 17 6 A2 2 0 1 1 13 6 M3 12 L6 12 M10 12 L21 12 M6 12 A2 2 0 1 1 10 12 A2 2 0 1 1 6 12 M3 18 L14 18 M18 18 L21 18 M14 18 A2 2 0 1 1 18 18 A2 2 0 1 1 14 18" },
        "nav-logs": { s: "M22 12 A10 10 0 1 1 2 12 A10 10 0 1 1 22 12 M12 7 L12 12 L16 12" },
        "headphones": { s: "M3 18 L3 12 A9 9 0 0 1 21 12 L21 18 M21 19 Q21 21 19 21 L18 21 Q16 21 16 19 L16 16 Q16 14 18 14 L21 14 Z M3 19 Q3 21 5 21 L6 21 Q8 21 8 19 L8 16 Q8 14 6 14 L3 14 Z" },
        "paperclip": { s: "M21.44 11.05 L12.25 20.24 A6 6 0 0 1 3.76 11.75 L12.95 2.56 A4 4 0 0 1 18.61 8.22 L9.41 17.41 A2 2 0 0 1 6.59 14.59 L15.07 6.1" },
        "sliders": { s: "M3 6 L21 6 M3 12 L21 12 M3 18 L21 18 M8 4 L8 8 M16 10 L16 14 M11 16 L11 20" },
        "credit-card": { s: "M4 5 L20 5 Q22 5 22 7 L22 17 Q22 19 20 19 L4 19 Q2 19 2 17 L2 7 Q2 5 4 5 Z M2 10 L22 10 M6 15 L10 15" },
        "wallet": { s: "M19 7 L19 5 Q19 3 17 3 L5 3 Q3 3 3 5 L3 19 Q3 21 5 21 L19 21 Q21 21 21 19 L21 9 Q21 7 19 7 L5 7 Q3 7 3 5 M21 12 L17 12 Q15 12 15 14 Q15 16 17 16 L21 16 M17.5 14 L17.51 14" }
    })

    readonly property var entry: known ? icons[name] : ({})

    Shape {
        id: shape
        width: 24
        height: 24
        visible: icon.known
        transform: Scale { xScale: icon.width / 24; yScale: icon.height / 24 }

        ShapePath {
            strokeColor: icon.entry.s !== undefined ? icon.color : "transparent"
            strokeWidth: icon.entry.w !== undefined ? icon.entry.w : 2
            fillColor: "transparent"
            capStyle: ShapePath.RoundCap
            joinStyle: ShapePath.RoundJoin
            PathSvg { path: icon.entry.s !== undefined ? icon.entry.s : "" }
        }
        ShapePath {
            strokeColor: "transparent"
            strokeWidth: 0
            fillColor: icon.entry.f !== undefined ? icon.color : "transparent"
            fillRule: ShapePath.OddEvenFill
            PathSvg { path: icon.entry.f !== undefined ? icon.entry.f : "" }
        }
    }
}
