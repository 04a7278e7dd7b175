export { TitleBar, type TitleBarProps } from "./TitleBar";
export { useFullscreen, type Fullscreen } from "./useFullscreen";
export { NativeWindowBarProvider, useNativeWindowBar, NATIVE_WINDOW_BAR_KEY, type NativeWindowBar } from "./nativeWindowBar";
export { AppLogo } from "./AppLogo";
