// Facts of the web interface's build, written in by the bundler.
declare const __QUILLET_WEB_VERSION__: string;

/** The version of the web interface's package. */
export const WEB_VERSION: string = __QUILLET_WEB_VERSION__;
