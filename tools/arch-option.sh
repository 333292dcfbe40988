# Sourced by the scripts that take --arch. `parse_arch_option "$@"` sets $arch
# from `--arch NAME` or `--arch=NAME` anywhere among the arguments (i686 when
# none is given) and leaves the other arguments, in order, in the array
# $other_args. An architecture other than i686 or x86_64, or --arch without
# one, ends the script with status 2.
parse_arch_option() {
    arch=i686
    other_args=()
    while [ $# -gt 0 ]; do
        case "$1" in
        --arch)
            [ $# -ge 2 ] || { echo "$(basename "$0"): --arch needs i686 or x86_64" >&2; exit 2; }
            arch=$2
            shift 2
            ;;
        --arch=*) arch=${1#--arch=}; shift ;;
        *) other_args+=("$1"); shift ;;
        esac
    done
    case "$arch" in
    i686 | x86_64) ;;
    *) echo "$(basename "$0"): the architecture is i686 or x86_64, not '$arch'" >&2; exit 2 ;;
    esac
}

# For a script that takes nothing but --arch: any other argument ends it with
# its usage.
parse_only_arch_option() {
    parse_arch_option "$@"
    [ ${#other_args[@]} -eq 0 ] || { echo "usage: $0 [--arch i686|x86_64]" >&2; exit 2; }
}
