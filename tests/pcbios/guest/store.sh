# The Linux side of the same machine: kepmora with the alias, then what the
# host compares the DOS store with. Each file is printed as base64 between
# "@@file NAME" and "@@end" lines, so that its bytes come through the console
# as they are.
. /kit/kit.sh

put_file()
{
    echo "@@file $1"
    base64 "$2"
    echo "@@end"
}

KIT_PCI_ALIAS=$KIT_ALIAS kepmora > kepmora.out
check "kepmora's exit status" 0 $?
lspci -xxx > lspci.txt
check "lspci's exit status" 0 $?
put_file SHED.TXT shed.txt
put_file KEPMORA.LOG kepmora.log
put_file KEPMORA.OUT kepmora.out
put_file LSPCI.TXT lspci.txt
