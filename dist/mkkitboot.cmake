# Makes the fixture kit's boot floppy: a copy of a FreeDOS boot floppy with
# every file of FOLDER (the kit's, its AUTOEXEC.BAT among them). The image's
# README.TXT, if any, is kept as FREEDOS.TXT. Written under a temporary
# name, so a failed step leaves no half image.
#
#   cmake -DFREEDOS=IMAGE -DOUT=KITBOOT.IMG -DMCOPY=... -DMREN=... -DMDIR=...
#         -DFOLDER=build/dos/kitboot -P mkkitboot.cmake
set(tmp ${OUT}.tmp)
file(REMOVE ${tmp})
file(COPY_FILE ${FREEDOS} ${tmp})
file(CHMOD ${tmp} PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
set(ENV{MTOOLS_SKIP_CHECK} 1)

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT status EQUAL 0)
    file(REMOVE ${tmp})
    message(FATAL_ERROR "KITBOOT.IMG: ${ARGN} failed: ${out}")
  endif()
endfunction()

foreach(name KERNEL.SYS COMMAND.COM)
  execute_process(COMMAND ${MDIR} -b -i ${tmp} ::${name} RESULT_VARIABLE status OUTPUT_QUIET ERROR_QUIET)
  if(NOT status EQUAL 0)
    file(REMOVE ${tmp})
    message(FATAL_ERROR "KITBOOT.IMG: ${FREEDOS} is not a FreeDOS boot floppy (no ${name} on it)")
  endif()
endforeach()
execute_process(COMMAND ${MDIR} -b -i ${tmp} ::README.TXT RESULT_VARIABLE status OUTPUT_QUIET ERROR_QUIET)
if(status EQUAL 0)
  run(${MREN} -i ${tmp} ::README.TXT ::FREEDOS.TXT)
endif()
file(GLOB files ${FOLDER}/*)
run(${MCOPY} -o -m -i ${tmp} ${files} ::)
file(RENAME ${tmp} ${OUT})
