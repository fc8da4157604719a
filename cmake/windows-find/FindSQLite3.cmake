# The Windows build's SQLite is the amalgamation cmake/windows.cmake builds (SQLite::SQLite3).
set(SQLite3_FOUND TRUE)
