// Self-contained pieces of the popover page: the host picker, the animated mark and the landing sound.

export { BeamMark, type BeamMarkProps } from "./BeamMark";
export { Chime } from "./chime";
export { HostSelect, type HostSelectEntry, type HostSelectProps, type HostStatus } from "./HostSelect";
