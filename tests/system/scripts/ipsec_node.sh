# ipsec_node.sh ROOT COPY: strongSwan's starter in the foreground, reading the files under
# ROOT/etc laid over a private copy (COPY) of /etc. Run inside one node's network namespace.
source "$(dirname "$0")/lib.sh"
private_etc "$2"
install_generated "$1"
exec ipsec start --nofork
