// The program's version, fixed by the build (see vite.config.ts).
declare const __TARNWICK_VERSION__: string;

export const VERSION: string = __TARNWICK_VERSION__;
