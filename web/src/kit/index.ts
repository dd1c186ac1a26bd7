// The component kit of the popover, the first-run flow and Preferences.

export { Badge, type BadgeProps, type BadgeTone } from "./Badge";
export { Button, type ButtonProps, type ButtonSize, type ButtonVariant } from "./Button";
export { DataImage } from "./DataImage";
export { Field, type FieldProps } from "./Field";
export { basename, relativeTime } from "./format";
export { HostList, type HostListHost, type HostListProps } from "./HostList";
export { HotkeyRecorder, type HotkeyRecorderProps } from "./HotkeyRecorder";
export { ImagePreview, type ImagePreviewProps } from "./ImagePreview";
export { Keycaps, keyLabel, splitCombo, type KeycapsProps } from "./Keycaps";
export { ShotThumbPlaceholder, type ShotThumbPlaceholderProps } from "./ShotThumbPlaceholder";
export { Spinner, type SpinnerProps } from "./Spinner";
export { StatusDot, type DotStatus, type StatusDotProps } from "./StatusDot";
export { injectStyle } from "./style";
export { Switch, type SwitchProps } from "./Switch";
export { Icon, ICON_NAMES, type IconProps } from "../shared/icons";
export { HostPhrase, type HostPhraseProps } from "./HostPhrase";
