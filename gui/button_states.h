#pragma once

#include <optional>

// The enabled states that one moment of the program gives the command
// buttons; an empty member leaves that group as it is. The moments are the
// rows of the window's enabled-state rules.
struct ButtonStates {
    std::optional<bool> run = {};     // ANALYZE, CHECK, OPTIMIZE, REPAIR
    std::optional<bool> keluar = {};  // KELUAR
    std::optional<bool> close = {};   // CLOSE
    std::optional<bool> connect = {}; // Connect

    static const ButtonStates ConnectStarts;
    static const ButtonStates ConnectSucceeds;
    static const ButtonStates ConnectFails;
    static const ButtonStates FieldChanges;
    static const ButtonStates RunStarts;
    static const ButtonStates RunEnds;
    static const ButtonStates KeluarClicked;
};

inline const ButtonStates ButtonStates::ConnectStarts{.connect = false};
inline const ButtonStates ButtonStates::ConnectSucceeds{.run = true, .close = true};
inline const ButtonStates ButtonStates::ConnectFails{.run = false, .close = false};
inline const ButtonStates ButtonStates::FieldChanges{.connect = true};
// A run that fails leaves these off until the next successful connect (the
// run buttons) or the next run that ends normally (KELUAR).
inline const ButtonStates ButtonStates::RunStarts{.run = false, .keluar = false};
inline const ButtonStates ButtonStates::RunEnds{.run = true, .keluar = true};
inline const ButtonStates ButtonStates::KeluarClicked{.run = false, .keluar = false};
