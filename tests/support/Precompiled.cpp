// SPDX-License-Identifier: GPL-3.0-or-later
// The translation unit that builds the suites' shared precompiled header (see CMakeLists.txt).
