// The URL path of the program's mark picture.
import pictures from 'virtual:pictures';

export default pictures['quillet-mark'];
