// The open-source notices gathered when the web interface is built.
declare module 'virtual:notices' {
  const notices: readonly {
    name: string;
    version: string;
    licence: string;
    source: 'npm' | 'debian';
    text: string;
  }[];
  export default notices;
}
