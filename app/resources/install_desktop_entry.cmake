# Run at install time (install(SCRIPT)): writes the launcher and the
# autostart entry from PAGORIX_DESKTOP_TEMPLATE for the program installed in
# ${CMAKE_INSTALL_PREFIX}/bin. The launcher goes to the prefix's
# applications folder; the autostart entry to /etc/xdg/autostart for a
# system prefix (/usr, /usr/local, /opt/...), to the user's autostart
# folder (${XDG_CONFIG_HOME:-~/.config}/autostart) for a prefix inside the
# home folder, and below the prefix (etc/xdg/autostart) for any other, such
# as a staging folder.
#
# The program's path may hold any character a folder name may. In Exec it
# is one quoted argument, as the Desktop Entry Specification has it:
# within the quotes " ` $ and \ take a backslash, a per cent sign is
# doubled (it would begin a field code), and then, as in every string
# value, each backslash is written twice. TryExec is a plain string value.
set(prefix "${CMAKE_INSTALL_PREFIX}")
set(binary "${prefix}/bin/pagorix")

string(REPLACE "\\" "\\\\" quoted "${binary}")
string(REPLACE "\"" "\\\"" quoted "${quoted}")
string(REPLACE "`" "\\`" quoted "${quoted}")
string(REPLACE "$" "\\$" quoted "${quoted}")
string(REPLACE "%" "%%" quoted "${quoted}")
string(REPLACE "\\" "\\\\" quoted "${quoted}")
set(exec "\"${quoted}\"")
string(REPLACE "\\" "\\\\" try_exec "${binary}")

file(READ "${PAGORIX_DESKTOP_TEMPLATE}" entry)
string(REPLACE "@PAGORIX_EXEC@" "${exec}" entry "${entry}")
string(REPLACE "@PAGORIX_TRY_EXEC@" "${try_exec}" entry "${entry}")

set(home "$ENV{HOME}")
set(config_home "$ENV{XDG_CONFIG_HOME}")
if(NOT config_home)
  set(config_home "${home}/.config")
endif()
string(LENGTH "${home}" home_length)
string(LENGTH "${prefix}" prefix_length)
set(in_home FALSE)
if(home AND prefix_length GREATER_EQUAL home_length)
  string(SUBSTRING "${prefix}" 0 ${home_length} prefix_start)
  if(prefix_start STREQUAL home)
    if(prefix_length EQUAL home_length)
      set(in_home TRUE)
    else()
      string(SUBSTRING "${prefix}" ${home_length} 1 after_home)
      if(after_home STREQUAL "/")
        set(in_home TRUE)
      endif()
    endif()
  endif()
endif()
if(in_home)
  set(autostart "${config_home}/autostart")
elseif(prefix MATCHES "^/(usr|usr/local|opt(/.*)?)$")
  set(autostart "/etc/xdg/autostart")
else()
  set(autostart "${prefix}/etc/xdg/autostart")
endif()
foreach(folder IN ITEMS "${prefix}/share/applications" "${autostart}")
  set(file "$ENV{DESTDIR}${folder}/pagorix.desktop")
  message(STATUS "Installing: ${file}")
  file(MAKE_DIRECTORY "$ENV{DESTDIR}${folder}")
  file(WRITE "${file}" "${entry}")
endforeach()
