.pragma library

// A value moved by a repeating Timer step by step: the condition steps the timer itself on every
// poll, so a wait ends after enough steps however few ticks a busy machine lets the timer have.
function stepping(timer, condition) {
    return function () {
        timer.triggered()
        return condition()
    }
}
