# Run at install time (install(SCRIPT)): the print server's service for the
# program installed in ${CMAKE_INSTALL_PREFIX}/bin. Writes the systemd
# system unit from PAGORIX_SERVICE_TEMPLATE, installs the sysusers.d file
# PAGORIX_SYSUSERS (the service's user) and, unless one is there already,
# the settings file PAGORIX_SERVICE_SETTINGS_FILE. Nothing is enabled: no link
# puts the unit into a target.
#
#   prefix            unit                  sysusers.d          settings
#   /usr, /usr/local  PREFIX/lib/systemd/   PREFIX/lib/         /etc/pagorix/
#                     system                sysusers.d
#   /opt/...          /etc/systemd/system   /etc/sysusers.d     /etc/pagorix/
#   any other         PREFIX/lib/systemd/   PREFIX/lib/         PREFIX/etc/pagorix/
#                     system                sysusers.d
#
# The unit names the program and the settings file by their full paths, as
# quoted arguments: within the quotes a backslash and a quote take a
# backslash, a dollar sign is doubled (it would name a variable) and so is
# a per cent sign (it would begin a specifier). A prefix inside a home
# folder gets ProtectHome=read-only, so that the service reaches its
# program there.
set(prefix "${CMAKE_INSTALL_PREFIX}")
if(prefix MATCHES "^/(usr|usr/local)$")
  set(units "${prefix}/lib/systemd/system")
  set(sysusers "${prefix}/lib/sysusers.d")
  set(settings_folder "/etc/pagorix")
elseif(prefix MATCHES "^/opt(/.*)?$")
  set(units "/etc/systemd/system")
  set(sysusers "/etc/sysusers.d")
  set(settings_folder "/etc/pagorix")
else()
  set(units "${prefix}/lib/systemd/system")
  set(sysusers "${prefix}/lib/sysusers.d")
  set(settings_folder "${prefix}/etc/pagorix")
endif()

set(protect_home yes)
foreach(home IN ITEMS "$ENV{HOME}" "/home" "/root")
  if(home STREQUAL "" OR home STREQUAL "/")
    continue()
  endif()
  string(LENGTH "${home}" home_length)
  string(LENGTH "${prefix}" prefix_length)
  if(prefix_length LESS home_length)
    continue()
  endif()
  string(SUBSTRING "${prefix}" 0 ${home_length} prefix_start)
  if(NOT prefix_start STREQUAL home)
    continue()
  endif()
  if(prefix_length GREATER home_length)
    string(SUBSTRING "${prefix}" ${home_length} 1 after_home)
    if(NOT after_home STREQUAL "/")
      continue()
    endif()
  endif()
  set(protect_home read-only)
endforeach()

function(unit_argument path out)
  string(REPLACE "\\" "\\\\" quoted "${path}")
  string(REPLACE "\"" "\\\"" quoted "${quoted}")
  string(REPLACE "$" "$$" quoted "${quoted}")
  string(REPLACE "%" "%%" quoted "${quoted}")
  set(${out} "\"${quoted}\"" PARENT_SCOPE)
endfunction()
unit_argument("${prefix}/bin/pagorix" binary)
unit_argument("${settings_folder}/pagorix-service.ini" settings)

file(READ "${PAGORIX_SERVICE_TEMPLATE}" unit)
string(REPLACE "@PAGORIX_BINARY@" "${binary}" unit "${unit}")
string(REPLACE "@PAGORIX_SERVICE_SETTINGS@" "${settings}" unit "${unit}")
string(REPLACE "@PAGORIX_PROTECT_HOME@" "${protect_home}" unit "${unit}")
file(MAKE_DIRECTORY "$ENV{DESTDIR}${units}")
message(STATUS "Installing: $ENV{DESTDIR}${units}/pagorix.service")
file(WRITE "$ENV{DESTDIR}${units}/pagorix.service" "${unit}")

file(INSTALL DESTINATION "${sysusers}" TYPE FILE RENAME pagorix.conf FILES "${PAGORIX_SYSUSERS}")

set(target "$ENV{DESTDIR}${settings_folder}/pagorix-service.ini")
if(EXISTS "${target}")
  message(STATUS "Kept: ${target}")
else()
  file(INSTALL DESTINATION "${settings_folder}" TYPE FILE RENAME pagorix-service.ini
       FILES "${PAGORIX_SERVICE_SETTINGS_FILE}")
endif()
