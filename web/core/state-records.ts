// Records of the state store whose modules are not written yet. Each is declared empty here; its module adds the
// fields with
//   declare module '../core/state-records' { interface DerivedWind { ... } }
// (or the key's type in state-keys.ts moves to that module's own record).
export interface DerivedWind {}
export interface EventReport {}
export interface ReportStartLines {}
export interface RegattaInfo {}
