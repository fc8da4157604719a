# Not built for Windows: the targets stand in, so that the modules that need them are defined,
# and cmake/windows.cmake leaves those out of the default build until they take Windows' own.
quillet_windows_missing(ICU)
